// Bodies of the interface commands about the engine. Each runs as a task: `prepare_engine`
// may wait up to the location limit, and `stop_engine` (engine_lifecycle.hpp) up to the
// exit wait of each role.
#pragma once

#include <nlohmann/json.hpp>

#include "models/engine_supervisor.hpp"

namespace orvek::models {

// `get_engine_status`: the status as it is now.
nlohmann::ordered_json get_engine_status(EngineSupervisor& supervisor);

// `prepare_engine`: the status once the build is located (or the wait gave up). Starts
// no engine.
nlohmann::ordered_json prepare_engine(EngineSupervisor& supervisor);

}  // namespace orvek::models
