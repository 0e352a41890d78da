/*
 * Holds the checks that keep a non-production profile away from production data.
 * refuse_production_overlap rejects a path lying inside or resolving to the production root.
 * check_test_marker lets a root open as a test profile only when its marker says test, or when it
 * has neither a marker nor a database entry.
 */
#include "app/profile_guards.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "app/profile.hpp"
#include "app/profile_marker.hpp"
#include "core/paths.hpp"

namespace orvek {

Status refuse_production_overlap(const std::filesystem::path& path, const std::filesystem::path& production) {
  // Two tests are needed: the prefix check catches a path nested lexically under production, and
  // the resolved comparison catches one that reaches the same directory by another spelling or a
  // link.
  if (normalized_starts_with(path, production) || same_resolved_path(path, production)) {
    return Unexpected(message_error(fmt::format("refusing profile path {} because it resolves inside production {}",
                                                path_display(path), path_display(production))));
  }
  return {};
}

Status check_test_marker(const std::filesystem::path& root) {
  const std::filesystem::path marker = root / kProfileMarkerFileName;
  // A marker file decides the case on its own; the database is not looked at when a marker is
  // present.
  if (marker_is_file(marker)) {
    auto text = read_profile_marker(marker);
    if (!text) {
      return Unexpected(std::move(text.error()));
    }
    if (!profile_marker_matches(*text, ProfileKind::test)) {
      return Unexpected(message_error(
          fmt::format("refusing to open {} as a test profile; its marker is not test", path_display(root))));
    }
    return {};
  }
  // With no marker, a root that already has a database entry is refused, so an unmarked existing
  // database is never opened as a test profile. An empty root passes.
  const std::filesystem::path database = root / kDatabaseFileName;
  struct stat st {};
  if (::lstat(database.c_str(), &st) == 0) {  // a dangling link counts too
    return Unexpected(
        message_error(fmt::format("refusing to open unmarked database {} in test mode", path_display(database))));
  }
  return {};
}

}  // namespace orvek
