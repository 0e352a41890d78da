// The shell's own five directories. Start-up decides them (production defaults, or the
// development and test profile's overrides); the shell puts WebKit's data under them.
#pragma once

#include <filesystem>

namespace orvek::shell {

struct ShellDirectories {
  std::filesystem::path config;
  std::filesystem::path data;
  std::filesystem::path local_data;
  std::filesystem::path cache;
  std::filesystem::path log;
};

}  // namespace orvek::shell
