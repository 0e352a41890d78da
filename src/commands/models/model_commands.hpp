// The bodies of the commands that show the machine and the models.
#pragma once

#include <nlohmann/json.hpp>

#include "state/app_state.hpp"

namespace orvek::commands {

// `get_hardware_info`: takes no state.
nlohmann::ordered_json get_hardware_info();

// `get_catalog`: refreshed from the catalogUrl setting first when `refresh` is set.
nlohmann::ordered_json get_catalog(AppState& state, bool refresh);

// `get_recommendation`
nlohmann::ordered_json get_recommendation(AppState& state);

// `list_installed_models`: the writable and the read-only model directories.
nlohmann::ordered_json list_installed_models(AppState& state);

}  // namespace orvek::commands
