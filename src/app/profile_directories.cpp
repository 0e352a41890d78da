/*
 * Prepares a development or test profile on disk: its root, then its seven subdirectories, then
 * its marker. create_profile_directory makes each directory owner-only and refuses reparse points
 * both before and after creating it. check_or_write_marker accepts an existing marker only when it
 * names the profile's kind, and writes a new one otherwise. The first failure stops the sequence
 * and becomes the returned error. A production profile returns success at once, without touching
 * the disk.
 */
#include "app/profile_directories.hpp"

#include <fmt/format.h>

#include "app/profile_marker.hpp"
#include "core/file_ops.hpp"
#include "core/paths.hpp"

namespace orvek {

namespace {

namespace fs = std::filesystem;

// The first check refuses a link that already exists, so nothing is created through it.
Status create_profile_directory(const fs::path& path) {
  if (is_reparse_point(path)) {
    return Unexpected(message_error(fmt::format(
        "refusing reparse point at {}; a test profile cannot redirect into another directory", path_display(path))));
  }
  // The failure reason from create_private_directories is kept in the message, alongside the path.
  if (auto created = create_private_directories(path); !created) {
    return Unexpected(
        message_error(fmt::format("could not create {}: {}", path_display(path), error_reason(created.error()))));
  }
  // Something may have put a link in its place meanwhile.
  if (is_reparse_point(path)) {
    return Unexpected(message_error(fmt::format("refusing reparse point at {}", path_display(path))));
  }
  return {};
}

// An existing marker is never rewritten. A profile whose marker names another kind is refused
// rather than relabelled; for example, a test run pointed at a development root fails here.
Status check_or_write_marker(const Profile& profile) {
  const fs::path marker = profile.layout.root_dir / kProfileMarkerFileName;
  if (marker_is_file(marker)) {
    auto text = read_profile_marker(marker);
    // A marker that exists but cannot be read returns its own read error unchanged.
    if (!text) {
      return Unexpected(std::move(text.error()));
    }
    if (!profile_marker_matches(*text, profile.kind)) {
      return Unexpected(message_error(
          fmt::format("profile marker at {} does not match {}", path_display(marker), profile.name)));
    }
    return {};
  }
  // A dangling link would have the marker written wherever it points, outside the profile.
  if (is_reparse_point(marker)) {
    return Unexpected(message_error(fmt::format("refusing reparse point at {}", path_display(marker))));
  }
  // The marker is written only when no file and no link are at its path.
  if (auto written = write_profile_marker(marker, profile.kind); !written) {
    return Unexpected(
        message_error(fmt::format("could not write profile marker: {}", error_display(written.error()))));
  }
  return {};
}

}  // namespace

Status prepare_profile_directories(const Profile& profile) {
  // Production is skipped entirely: no directories are made and no marker is checked or written.
  if (profile.kind == ProfileKind::production) {
    return {};
  }
  const ProfileLayout& layout = profile.layout;
  // The root comes first, so the subdirectories are created inside a directory that has already
  // passed the link checks. A failure at any one stops the loop, and neither the remaining
  // directories nor the marker are handled.
  for (const fs::path* directory : {&layout.root_dir, &layout.config_dir, &layout.cache_dir, &layout.log_dir,
                                    &layout.local_dir, &layout.documents_dir, &layout.models_dir,
                                    &layout.engine_dir}) {
    if (auto created = create_profile_directory(*directory); !created) {
      return created;
    }
    // One made by an earlier version, or by hand, is the user's alone from now on too.
    if (directory != &layout.root_dir) make_directory_private(*directory);
  }
  // The marker is handled last, once the root is known to exist and not to be a link.
  return check_or_write_marker(profile);
}

}  // namespace orvek
