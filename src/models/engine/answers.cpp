/*
 * Builds the JSON answers of the engine commands. Both serialize a fresh supervisor snapshot;
 * prepare_engine first blocks until the location wait ends.
 */
#include "models/engine/answers.hpp"

#include "models/engine/location.hpp"
#include "models/engine/status.hpp"

namespace orvek::models {

nlohmann::ordered_json get_engine_status(EngineSupervisor& supervisor) {
  return serialize_engine_status(engine_status_snapshot(supervisor));
}

nlohmann::ordered_json prepare_engine(EngineSupervisor& supervisor) {
  wait_engine_located(supervisor);
  return serialize_engine_status(engine_status_snapshot(supervisor));
}

}  // namespace orvek::models
