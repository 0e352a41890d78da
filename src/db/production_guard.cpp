/*
 * Refuses a database path inside the production profile or equal to its root, and refuses every
 * path when that root could not be resolved, so a failed lookup never lets a migration through.
 */
#include "db/production_guard.hpp"

#include <fmt/format.h>

#include "core/paths.hpp"

namespace orvek::db {

std::expected<void, std::string> refuse_production_migration(
    const std::filesystem::path& path, const std::expected<std::filesystem::path, std::string>& production_root) {
  if (!production_root) {
    return std::unexpected(std::string(kProductionUnresolved));
  }
  if (normalized_starts_with(path, *production_root) || same_resolved_path(path, *production_root)) {
    return std::unexpected(
        fmt::format("refusing to migrate {}, because it is inside the production profile", path_display(path)));
  }
  return {};
}

}  // namespace orvek::db
