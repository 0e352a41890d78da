// The resolved profile: its kind and the fixed layout of its data directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "state/profile_paths.hpp"

namespace orvek {

inline constexpr std::string_view kConfigDirName = "config";
inline constexpr std::string_view kCacheDirName = "caches";
inline constexpr std::string_view kLogDirName = "logs";
inline constexpr std::string_view kLocalDirName = "local";
inline constexpr std::string_view kDatabaseFileName = "orvekchat.db";
inline constexpr std::string_view kDocumentsDirName = "documents";
inline constexpr std::string_view kModelsDirName = "models";
inline constexpr std::string_view kEngineDirName = "engine";
inline constexpr std::string_view kCatalogFileName = "catalog.json";
inline constexpr std::string_view kProfileMarkerFileName = "profile.json";
inline constexpr std::string_view kProfileLogFileName = "orvek.log";

enum class ProfileKind { production, development, test };

// "production", "development", "test": the value ORVEK_PROFILE selects and the marker names.
std::string_view profile_kind_name(ProfileKind kind);

struct ProfileLayout {
  std::filesystem::path root_dir;
  std::filesystem::path config_dir;
  std::filesystem::path cache_dir;
  std::filesystem::path log_dir;
  std::filesystem::path local_dir;
  std::filesystem::path database_file;
  std::filesystem::path documents_dir;
  std::filesystem::path models_dir;  // the writable model directory
  std::filesystem::path engine_dir;
  std::filesystem::path catalog_file;
  // ORVEK_MODELS_READ_DIR as supplied (trimmed, not normalised); never set in production.
  std::optional<std::filesystem::path> models_read_dir;
};

ProfileLayout make_profile_layout(const std::filesystem::path& root,
                                  std::optional<std::filesystem::path> models_read_dir);

struct Profile {
  ProfileKind kind = ProfileKind::production;
  std::string_view name;  // profile_kind_name(kind)
  std::filesystem::path root;
  ProfileLayout layout;
};

// The paths of the resolved profile that commands and tasks read. The `local` and
// `engine` directories are left out: the engine supervisor is handed what it needs when it
// is built.
ProfilePaths profile_paths(const Profile& profile);

}  // namespace orvek
