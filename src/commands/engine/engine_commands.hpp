// The bodies of the commands about the engine and the machine's memory. Each runs as a
// task: they wait for the engine's location, its processes or a download.
#pragma once

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "state/app_state.hpp"

namespace orvek::commands {

// `get_engine_status`
nlohmann::ordered_json get_engine_status(AppState& state);

// `prepare_engine`: starts no engine.
nlohmann::ordered_json prepare_engine(AppState& state);

// `stop_engine`
void stop_engine(AppState& state);

// `install_gpu_engine`: into the profile's engine directory, staged in its caches.
Result<nlohmann::ordered_json> install_gpu_engine(AppState& state);

// `get_resource_status`
nlohmann::ordered_json get_resource_status(AppState& state);

// `get_memory_assessments`
nlohmann::ordered_json get_memory_assessments(AppState& state);

}  // namespace orvek::commands
