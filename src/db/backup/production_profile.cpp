/*
 * Answers whether a path lies in the production profile, and turns that answer into a gate for
 * backup paths. An unresolved root is an error in both functions, so an unknown root never lets a
 * path through.
 */
#include "db/backup/production_profile.hpp"

#include "core/paths.hpp"
#include "db/backup/backup_texts.hpp"

namespace orvek::db::backup {

std::expected<bool, std::string> inside_production_profile(const std::filesystem::path& path,
                                                           const ProductionRoot& production_root) {
  if (!production_root) {
    return std::unexpected(std::string(kProductionUnresolvedForBackup));
  }
  // The prefix test on normalized text catches paths below the root, and the resolved comparison
  // catches another spelling of the root itself.
  return normalized_starts_with(path, *production_root) || same_resolved_path(path, *production_root);
}

std::expected<void, std::string> guard_backup_path(const std::filesystem::path& path,
                                                   const ProductionRoot& production_root) {
  auto inside = inside_production_profile(path, production_root);
  if (!inside) {
    return std::unexpected(std::move(inside.error()));
  }
  if (*inside) {
    return std::unexpected(std::string(kInsideProductionProfile));
  }
  return {};
}

}  // namespace orvek::db::backup
