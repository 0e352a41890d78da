// The user's engine settings from the database into the local provider's engine settings.
#pragma once

#include "state/app_state.hpp"

namespace orvek {

// Reads "contextSize" and "threads" (their defaults when the database cannot answer) into
// the local provider's engine settings. Never fails; running engines are left alone.
void apply_engine_settings(AppState& state);

}  // namespace orvek
