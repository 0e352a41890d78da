/*
 * Fills the compiled-in application record, including a window icon drawn in code. The asset table
 * is kept only by pointer, so it must outlive the record.
 */
#include "shell/app_context.hpp"

#include <algorithm>
#include <cmath>

namespace orvek::shell {
namespace {

// The brand's teal disc on a transparent ground, drawn once; the window manager shows it.
WindowIcon draw_window_icon() {
  WindowIcon icon{};
  constexpr double kCentre = (kWindowIconSize - 1) / 2.0;
  constexpr double kRadius = kWindowIconSize / 2.0 - 1.0;
  for (int y = 0; y < kWindowIconSize; ++y) {
    for (int x = 0; x < kWindowIconSize; ++x) {
      const double distance = std::hypot(x - kCentre, y - kCentre);
      // Coverage falls from 1 to 0 across the disc's edge: with centre 15.5 and radius 15, a pixel
      // at distance 15 gets 0.5, so alpha lround(127.5) = 128, and one at 15.5 or more is fully
      // transparent.
      const double coverage = std::clamp(kRadius + 0.5 - distance, 0.0, 1.0);
      // Pixels are stored row by row, four bytes each; only the alpha byte varies.
      auto* pixel = &icon[static_cast<std::size_t>((y * kWindowIconSize + x) * 4)];
      pixel[0] = 0x14;
      pixel[1] = 0xB8;
      pixel[2] = 0xA6;
      pixel[3] = static_cast<std::uint8_t>(std::lround(coverage * 255));
    }
  }
  return icon;
}

WindowConfig main_window_config() {
  WindowConfig window;
  // route checks plug-in calls against the first window's label, so this must match the window the
  // access list is built for.
  window.label = "main";
  window.url = "index.html";
  window.title = "Orvek | أورفيك";
  window.width = 1200;
  window.height = 800;
  window.min_width = 820;
  window.min_height = 560;
  window.center = true;
  return window;
}

}  // namespace

AppContext generate_app_context(const AssetTable& assets) {
  AppContext context;
  context.package.package_name = "orvekchat";
  context.package.version_text = "0.1.1";
  context.identifier = "com.orvekchat.app";
  context.windows.push_back(main_window_config());
  context.content_security_policy = std::string(kContentSecurityPolicy);
  context.dev_server_url = "http://localhost:1420/";
  context.frontend_dist = "../dist";
  context.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                   "icons/icon.ico"};
  context.plugins["updater"] = {
      {"endpoints", {ORVEK_UPDATER_ENDPOINT_PRIMARY, ORVEK_UPDATER_ENDPOINT_SECONDARY}},
      {"pubkey", ORVEK_UPDATER_PUBKEY},
      {"requireSignedVersion", true},
      {"windows", {{"installMode", "passive"}}},
  };
  context.package.product_name = "OrvekChat";
  context.package.version = SemanticVersion{0, 1, 1};
  context.package.authors = "OrvekChat";
  context.package.description = "OrvekChat - Arabic-first local AI chat";
  context.access = AccessList::for_main_window();
  context.assets = &assets;
  context.window_icon = draw_window_icon();
  return context;
}

}  // namespace orvek::shell
