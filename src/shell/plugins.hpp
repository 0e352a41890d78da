// The plug-ins the program registers: log, dialog and opener when it builds the
// application, updater and process from its setup hook.
#pragma once

#include <nlohmann/json.hpp>

#include "core/error.hpp"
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
// "updater" settings (see updater/updater_config.hpp). The work runs on worker threads;
// every failure is a plain message (code "error").
Plugin updater_plugin(const nlohmann::ordered_json& settings);
// Registers updater_plugin and the start-up duties of updates: stale update files beside
// the executable are deleted now, and the copy an update kept of the previous version once
// the window has shown.
Status register_updater_plugin(Application& app, const nlohmann::ordered_json& settings);

}  // namespace orvek::shell
