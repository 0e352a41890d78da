/*
 * Names profile kinds and derives a profile's paths from its root. make_profile_layout places
 * every directory and file directly under the root using the fixed names from profile.hpp.
 * profile_paths copies from the layout the subset that commands and tasks read, together with an
 * owned copy of the profile's name.
 */
#include "app/profile.hpp"

namespace orvek {

// Each enumerator has its own case. The trailing return covers only a value outside the enum, such
// as one produced by a cast, which falls back to "production".
std::string_view profile_kind_name(ProfileKind kind) {
  switch (kind) {
    case ProfileKind::production:
      return "production";
    case ProfileKind::development:
      return "development";
    case ProfileKind::test:
      return "test";
  }
  return "production";
}

// Each entry is root joined with one fixed name; for example, a root of /p gives database_file
// /p/orvekchat.db and log_dir /p/logs. models_read_dir is stored exactly as supplied.
ProfileLayout make_profile_layout(const std::filesystem::path& root,
                                  std::optional<std::filesystem::path> models_read_dir) {
  return ProfileLayout{
      .root_dir = root,
      .config_dir = root / kConfigDirName,
      .cache_dir = root / kCacheDirName,
      .log_dir = root / kLogDirName,
      .local_dir = root / kLocalDirName,
      .database_file = root / kDatabaseFileName,
      .documents_dir = root / kDocumentsDirName,
      .models_dir = root / kModelsDirName,
      .engine_dir = root / kEngineDirName,
      .catalog_file = root / kCatalogFileName,
      .models_read_dir = std::move(models_read_dir),
  };
}

// Profile::name is a string_view, so it is copied into a std::string here; the returned paths then
// do not depend on the Profile staying alive.
ProfilePaths profile_paths(const Profile& profile) {
  const ProfileLayout& layout = profile.layout;
  return ProfilePaths{
      .profile_name = std::string(profile.name),
      .root_dir = layout.root_dir,
      .database_file = layout.database_file,
      .models_dir = layout.models_dir,
      .models_read_dir = layout.models_read_dir,
      .log_dir = layout.log_dir,
      .cache_dir = layout.cache_dir,
      .documents_dir = layout.documents_dir,
      .config_dir = layout.config_dir,
      .catalog_file = layout.catalog_file,
  };
}

}  // namespace orvek
