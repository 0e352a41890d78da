// The profile's name and the paths that commands and tasks read, copied from the resolved
// profile by the setup sequence into AppState.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvek {

// The production profile lives under this name in the OS data directory.
inline constexpr std::string_view kBundleIdentifier = "com.orvekchat.app";

struct ProfilePaths {
  std::string profile_name;  // "production", "development" or "test"
  std::filesystem::path root_dir;
  std::filesystem::path database_file;  // root/orvekchat.db
  std::filesystem::path models_dir;     // root/models, the writable model directory
  std::optional<std::filesystem::path> models_read_dir;  // the read-only model directory
  std::filesystem::path log_dir;        // root/logs
  std::filesystem::path cache_dir;      // root/caches
  std::filesystem::path documents_dir;  // root/documents
  std::filesystem::path config_dir;     // root/config
  std::filesystem::path catalog_file;   // root/catalog.json
};

}  // namespace orvek
