/*
 * Checks a downloaded engine archive and unpacks it. The SHA-256 is compared with the trusted
 * digest, tar's name and long listings are screened before anything is extracted, and the
 * extracted tree is walked afterwards. Failed checks come back as engine_integrity errors, and a
 * hashing failure or a digest mismatch also deletes the archive. find_file_named and is_inside_dir
 * then let the caller find the server in the staging tree and confirm that it resolves there.
 */
#include "models/gpu_install/archive.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/file_ops.hpp"
#include "core/text.hpp"
#include "models/downloads/digest.hpp"
#include "models/gpu_install/archive_entries.hpp"
#include "models/gpu_install/install_texts.hpp"
#include "models/gpu_install/tar_program.hpp"

namespace orvek::models {

namespace {

namespace fs = std::filesystem;

CommandError integrity(std::string message) { return coded_error(kEngineIntegrityCode, std::move(message)); }

// Deletes the archive (a failure is ignored) and names the system error.
CommandError unhashable(const fs::path& archive, int errno_value) {
  std::error_code ignored;
  fs::remove(archive, ignored);
  return integrity(fmt::format(kCannotHashMessage, std::system_category().message(errno_value)));
}

// `path` begins with `base`, both already canonical, compared component by component.
bool begins_with(const fs::path& path, const fs::path& base) {
  // Compares whole components rather than characters. Base /a/b with path /a/b/c exhausts the
  // base, so the result is true. Path /a/bc differs at "bc", and path /a runs out before base
  // component "b", so both give false.
  auto [base_end, path_end] = std::ranges::mismatch(base, path);
  return base_end == base.end();
}

}  // namespace

Status hash_engine_archive(const fs::path& archive, std::string_view expected) {
  // On failure the result carries an errno value, which unhashable turns into the message text.
  const auto actual = read_sha256_hex(archive, kEngineHashBuffer);
  if (!actual) return std::unexpected(unhashable(archive, actual.error()));
  if (!digests_match(*actual, trim_unicode_whitespace(expected))) {
    std::error_code ignored;
    fs::remove(archive, ignored);
    return std::unexpected(integrity(std::string(kDigestMismatchMessage)));
  }
  return {};
}

Status extract_engine_archive(const fs::path& archive, const fs::path& staging) {
  // The name listing is screened first, so absolute, drive-prefixed, ".." or NUL entries are
  // refused before anything touches the disk.
  auto names = run_tar({"-tf", archive.string()});
  if (!names) return std::unexpected(std::move(names.error()));
  if (!names->status.success()) return std::unexpected(integrity(std::string(kCannotListMessage)));
  if (auto safe = check_entry_listing(names->output); !safe) return safe;

  auto long_form = run_tar({"-tvf", archive.string()});
  if (!long_form) return std::unexpected(std::move(long_form.error()));
  // A failed long listing skips this check; the walk after extraction still refuses links.
  if (long_form->status.success()) {
    if (auto no_links = check_long_listing(long_form->output); !no_links) return no_links;
  }

  // The staging directory is created only after both listing checks have passed.
  if (auto created = create_private_directories(staging); !created) return std::unexpected(created.error());

  auto extracted = run_tar({"-xf", archive.string(), "-C", staging.string()});
  if (!extracted) return std::unexpected(std::move(extracted.error()));
  if (!extracted->status.success()) return std::unexpected(integrity(std::string(kCannotExtractMessage)));
  // The tree is still walked after extraction, because a failed long listing skips the link check.
  return verify_extracted_engine(staging);
}

Status verify_extracted_engine(const fs::path& staging) {
  std::error_code failure;
  // The root is canonical so that it can be compared with each entry's canonical path, even when
  // the caches directory is reached through a link.
  const fs::path root = fs::canonical(staging, failure);
  if (failure) return std::unexpected(io_error(failure));

  // An explicit stack gives a depth-first walk. Only entries whose own status, not followed, is a
  // directory are pushed.
  std::vector<fs::path> pending{staging};
  while (!pending.empty()) {
    fs::path directory = std::move(pending.back());
    pending.pop_back();
    fs::directory_iterator it(directory, failure);
    // An iteration error ends this loop, and the check after the loop reports it.
    for (fs::directory_iterator end; !failure && it != end; it.increment(failure)) {
      const fs::path& entry = it->path();
      const fs::file_status own = fs::symlink_status(entry, failure);
      if (failure) return std::unexpected(io_error(failure));
      if (fs::is_symlink(own)) return std::unexpected(integrity(std::string(kExtractedLinkMessage)));
      const fs::path resolved = fs::canonical(entry, failure);
      if (failure) return std::unexpected(io_error(failure));
      // Every resolved entry must still lie under the canonical root.
      if (!begins_with(resolved, root)) return std::unexpected(integrity(std::string(kExtractedOutsideMessage)));
      if (fs::is_directory(own)) pending.push_back(entry);
    }
    // Reports an error from opening or advancing the directory iterator.
    if (failure) return std::unexpected(io_error(failure));
  }
  return {};
}

// Subdirectories are found through symlink_status, so a linked directory is never entered. An
// entry whose status cannot be read is treated as a file and matched by name. An iteration error
// ends the search of that directory with nothing found.
std::optional<fs::path> find_file_named(const fs::path& directory, std::string_view name) {
  std::error_code failure;
  fs::directory_iterator it(directory, failure);
  for (fs::directory_iterator end; !failure && it != end; it.increment(failure)) {
    const fs::path& entry = it->path();
    std::error_code ignored;
    if (fs::is_directory(fs::symlink_status(entry, ignored))) {
      if (auto found = find_file_named(entry, name)) return found;
    } else if (entry.filename() == name) {
      return entry;
    }
  }
  return std::nullopt;
}

// Both sides are canonical, so "..", "." and links are resolved before the comparison.
bool is_inside_dir(const fs::path& directory, const fs::path& path) {
  std::error_code failure;
  const fs::path base = fs::canonical(directory, failure);
  if (failure) return false;
  const fs::path resolved = fs::canonical(path, failure);
  if (failure) return false;
  return begins_with(resolved, base);
}

}  // namespace orvek::models
