// The catalogue refresh of each start.
#pragma once

#include <memory>

#include "state/app_state.hpp"

namespace orvek {

// On a task of its own: loads the catalogue from the catalogUrl setting (when one is set),
// else the cached copy when it is at least as new as the built-in one, and installs it.
// Nothing waits for it; a task that cannot be started is logged and skipped, and the
// built-in catalogue stays.
void start_catalog_refresh(std::shared_ptr<AppState> state);

}  // namespace orvek
