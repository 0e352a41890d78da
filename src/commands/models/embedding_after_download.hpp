// The background embedding pass that a model download starts after installing an
// embedding model, so that documents imported before it get their vectors.
#pragma once

#include <memory>
#include <string_view>

#include "state/app_state.hpp"

namespace orvek::commands {

inline constexpr std::string_view kModelCommandsLogTarget = "orvekchat_lib::commands::models";

// Starts the pass on its own task and returns at once; the caller never waits for it. It
// has no channel: a failure is only logged ("embedding backfill failed: …").
void spawn_embedding_after_download(std::shared_ptr<AppState> state);

}  // namespace orvek::commands
