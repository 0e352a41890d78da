/*
 * Forwards each model command to the models layer, handing it the state's catalogue, the catalogue
 * source and the two model directories.
 */
#include "commands/models/model_commands.hpp"

#include "models/answers.hpp"
#include "state/catalog_source.hpp"

namespace orvek::commands {

nlohmann::ordered_json get_hardware_info() { return models::get_hardware_info(); }

nlohmann::ordered_json get_catalog(AppState& state, bool refresh) {
  return models::get_catalog(state.catalog, refresh, catalog_source(state));
}

nlohmann::ordered_json get_recommendation(AppState& state) { return models::get_recommendation(state.catalog); }

nlohmann::ordered_json list_installed_models(AppState& state) {
  return models::list_installed_models(state.catalog, state.paths.models_dir, state.paths.models_read_dir);
}

}  // namespace orvek::commands
