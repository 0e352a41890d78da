// The plug-ins the program registers: log, dialog and opener when it builds the
// application, updater and process from its setup hook.
#pragma once

#include <nlohmann/json.hpp>

#include "shell/plugin.hpp"

namespace orvek::shell {

// `log`: the page's log records, at their level, under the target "webview".
Plugin log_plugin();
// `open`, `save`, `message`; with it registered the page's alert and confirm boxes are
// native dialogs too.
Plugin dialog_plugin();
// `open_url` within the opener scope; with it registered, links the user clicks to outside
// addresses open in the system's handler.
Plugin opener_plugin();
// `restart` (and `exit`, which window `main` is not granted).
Plugin process_plugin();
// `check`, `download`, `install`, `download_and_install`, configured by the context's
// "updater" settings.
Plugin updater_plugin(const nlohmann::ordered_json& settings);

// The coded error the updater answers while it cannot fetch updates.
inline constexpr std::string_view kUpdaterUnavailableCode = "updater_unavailable";

}  // namespace orvek::shell
