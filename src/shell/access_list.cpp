/*
 * Expands a table of plug-in groups, each with a space-separated command list, into the set of
 * full command names granted to the main window, and checks calls against it. For group "dialog"
 * with "message open save" the set gains "plugin:dialog|message", "plugin:dialog|open" and
 * "plugin:dialog|save". allows grants a command only when the caller's window label equals the
 * stored one and the exact name is in the set.
 */
#include "shell/access_list.hpp"

#include <fmt/format.h>

namespace orvek::shell {
namespace {

struct Group {
  std::string_view name;
  std::string_view commands;  // separated by spaces
};

// Resolved from the permission manifests; nothing is denied, and of the opener
// `open_path` and of the process plug-in `exit` are not granted.
constexpr Group kMainWindowGrant[] = {
    {"app", "version name shell_version identifier bundle_type register_listener remove_listener supports_multiple_windows"},
    {"event", "listen unlisten emit emit_to"},
    {"image", "new from_bytes from_path rgba size"},
    {"menu", "new append prepend insert remove remove_at items get popup create_default set_as_app_menu set_as_window_menu text set_text is_enabled set_enabled set_accelerator set_as_windows_menu_for_nsapp set_as_help_menu_for_nsapp is_checked set_checked set_icon"},
    {"path", "resolve_directory resolve normalize join dirname extname basename is_absolute"},
    {"resources", "close"},
    {"tray", "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible set_temp_dir_path set_icon_as_template set_icon_with_as_template set_show_menu_on_left_click"},
    {"webview", "get_all_webviews webview_position webview_size internal_toggle_devtools"},
    {"window", "get_all_windows scale_factor inner_position outer_position inner_size outer_size is_fullscreen is_minimized is_maximized is_focused is_decorated is_resizable is_maximizable is_minimizable is_closable is_visible is_enabled title current_monitor primary_monitor monitor_from_point available_monitors cursor_position theme is_always_on_top activity_name scene_identifier internal_toggle_maximize"},
    {"dialog", "message open save"},
    {"log", "log"},
    {"opener", "open_url reveal_item_in_dir"},
    {"process", "restart"},
    {"updater", "check download install download_and_install"},
};

}  // namespace

AccessList AccessList::for_main_window() {
  AccessList list;
  list.window_ = "main";
  for (const auto& group : kMainWindowGrant) {
    std::string_view rest = group.commands;
    while (!rest.empty()) {
      // The last name has no space after it: find returns npos, substr(0, npos) takes the rest,
      // and rest becomes empty to end the loop.
      const auto space = rest.find(' ');
      list.granted_.insert(fmt::format("plugin:{}|{}", group.name, rest.substr(0, space)));
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
  }
  return list;
}

bool AccessList::allows(std::string_view window, std::string_view command) const {
  // The set's transparent comparator looks up the string_view directly; a window other than the
  // stored label is refused every command.
  return window == window_ && granted_.contains(command);
}

}  // namespace orvek::shell
