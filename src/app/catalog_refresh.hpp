// Where the catalogue comes from, for the refresh of each start and for get_catalog.
#pragma once

#include <memory>

#include "app/app_state.hpp"
#include "models/model_commands.hpp"

namespace orvek {

// The address setting, the cache file and the tables a newly installed catalogue rebuilds.
// Refers into `state`, which must outlive it.
models::CatalogSource catalog_source(AppState& state);

// On a task of its own: loads the catalogue from the catalogUrl setting (when one is set),
// else the cached copy when it is at least as new as the built-in one, and installs it.
// Nothing waits for it; a task that cannot be started is logged and skipped, and the
// built-in catalogue stays.
void start_catalog_refresh(std::shared_ptr<AppState> state);

}  // namespace orvek
