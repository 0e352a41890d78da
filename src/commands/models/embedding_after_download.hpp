// The background embedding pass that a model download starts after installing an
// embedding model, so that documents imported before it get their vectors.
#pragma once

#include <memory>

#include "state/app_state.hpp"

namespace orvek::commands {

// Starts the pass on its own task and returns at once; the caller never waits for it and
// it reports nothing back. Until the knowledge area's embedding pass is built there is
// nothing to run, and this starts nothing.
void spawn_embedding_after_download(std::shared_ptr<AppState> state);

}  // namespace orvek::commands
