/*
 * Forwards each engine command to the models layer. Status, preparation, stop and GPU install work
 * on the engine state.engine points at, with the install also given the profile's root and cache
 * directories. The resource and memory reports read the engine held by the local provider.
 */
#include "commands/engine/engine_commands.hpp"

#include "models/admission/requests.hpp"
#include "models/engine/answers.hpp"
#include "models/engine/lifecycle.hpp"
#include "models/gpu_install/install.hpp"
#include "models/resources/status.hpp"

namespace orvek::commands {

nlohmann::ordered_json get_engine_status(AppState& state) { return models::get_engine_status(*state.engine); }

nlohmann::ordered_json prepare_engine(AppState& state) { return models::prepare_engine(*state.engine); }

void stop_engine(AppState& state) { models::stop_engine(*state.engine); }

Result<nlohmann::ordered_json> install_gpu_engine(AppState& state) {
  return models::install_gpu_engine(*state.engine, state.paths.root_dir, state.paths.cache_dir);
}

nlohmann::ordered_json get_resource_status(AppState& state) {
  return models::get_resource_status(state.local_provider->engine());
}

nlohmann::ordered_json get_memory_assessments(AppState& state) {
  return models::get_memory_assessments(state.local_provider->engine());
}

}  // namespace orvek::commands
