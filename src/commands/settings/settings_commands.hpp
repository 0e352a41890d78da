// The bodies of the inline commands on the user's settings.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "state/app_state.hpp"

namespace orvek::commands {

// The computed key get_settings adds when the recommended chat model file is installed.
inline constexpr std::string_view kSelectableDefaultModelKey = "selectableDefaultModel";

// `get_settings`: the nine defaults overlaid with every stored pair, catalogUrl normalised,
// and selectableDefaultModel when the catalogue's recommended file for this machine is
// installed and the machine is not short of RAM for it. Never waits for the catalogue:
// while a new one is being installed the computed key is simply left out.
Result<nlohmann::ordered_json> get_settings(AppState& state);

// `set_setting`: stores the pair; "threads" and "contextSize" (exactly) are then applied
// to the engine settings as well.
Status set_setting(AppState& state, const std::string& key, const std::string& value);

}  // namespace orvek::commands
