// What the engine commands answer from the supervisor. `prepare_engine` may wait up to
// the location limit, so its command runs as a task.
#pragma once

#include <nlohmann/json.hpp>

#include "models/engine/supervisor.hpp"

namespace orvek::models {

// `get_engine_status`: the status as it is now.
nlohmann::ordered_json get_engine_status(EngineSupervisor& supervisor);

// `prepare_engine`: the status once the build is located (or the wait gave up). Starts
// no engine.
nlohmann::ordered_json prepare_engine(EngineSupervisor& supervisor);

}  // namespace orvek::models
