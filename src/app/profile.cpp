#include "app/profile.hpp"

namespace orvek {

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

}  // namespace orvek
