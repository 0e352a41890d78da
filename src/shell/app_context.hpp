// The compiled-in description of the application: who it is, its one window, the page's
// security policy, the plug-in settings, what the window may call, and the page itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/access_list.hpp"
#include "shell/asset_table.hpp"

namespace orvek::shell {

struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct PackageInfo {
  std::string product_name;
  SemanticVersion version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string package_name;
};

inline constexpr int kWindowIconSize = 32;
using WindowIcon = std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4>;  // RGBA rows

struct WindowConfig {
  std::string label;
  std::string url;  // a page of the asset table
  std::string title;
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  std::optional<double> x, y, max_width, max_height;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool zoom_hotkeys_enabled = false;
};

struct AppContext {
  PackageInfo package;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::string dev_server_url;
  std::string frontend_dist;
  std::vector<std::string> icons;
  nlohmann::ordered_json plugins;  // plug-in name -> its settings
  WindowIcon window_icon{};
  AccessList access;
  const AssetTable* assets = nullptr;

  const WindowConfig& main_window() const { return windows.front(); }
};

// The security policy of the page; the last connect-src source is the loopback origin of
// the command channel.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost";

// Builds the record; it has no failure of its own (every value is compiled in).
AppContext generate_app_context(const AssetTable& assets);

}  // namespace orvek::shell
