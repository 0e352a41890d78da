/*
 * Owns a private working directory for one installation under the caches directory, holding the
 * downloaded archive and a staging subdirectory. create makes the caches directory, removes older
 * directories with the same prefix, and makes a unique one with mkdtemp. The destructor deletes
 * the archive and then the whole directory. A move empties the source's directory path, so only
 * one object cleans up.
 */
#include "models/gpu_install/staging.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/file_ops.hpp"

namespace orvek::models {

namespace {

namespace fs = std::filesystem;

// Directories named like ours are leftovers of an installation that never released its
// guard; installations are serialised, so none of them is in use.
void remove_leftovers(const fs::path& caches_dir) {
  std::vector<fs::path> leftovers;
  std::error_code failure;
  fs::directory_iterator it(caches_dir, failure);
  for (fs::directory_iterator end; !failure && it != end; it.increment(failure)) {
    std::error_code ignored;
    // Only real directories with the prefix qualify, judged by their own status, not a link
    // target.
    if (it->path().filename().native().starts_with(kInstallStagingPrefix) &&
        fs::is_directory(fs::symlink_status(it->path(), ignored))) {
      leftovers.push_back(it->path());
    }
  }
  // Removal happens after the listing is complete, so the directory iterator never sees entries
  // vanish under it.
  for (const fs::path& leftover : leftovers) {
    std::error_code ignored;
    fs::remove_all(leftover, ignored);
  }
}

}  // namespace

Result<InstallStaging> InstallStaging::create(const fs::path& caches_dir, std::string_view asset_name) {
  if (auto created = create_private_directories(caches_dir); !created) return std::unexpected(created.error());
  remove_leftovers(caches_dir);

  std::string pattern = (caches_dir / (std::string(kInstallStagingPrefix) + "XXXXXX")).native();
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern holds the created path
  // afterwards. The directory is created with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(io_error_from_errno(errno));
  return InstallStaging(fs::path(pattern), asset_name);
}

InstallStaging::InstallStaging(fs::path directory, std::string_view asset_name)
    : directory_(std::move(directory)), archive_(directory_ / asset_name), staging_(directory_ / "staging") {}

InstallStaging::InstallStaging(InstallStaging&& other) noexcept
    : directory_(std::exchange(other.directory_, {})),
      archive_(std::move(other.archive_)),
      staging_(std::move(other.staging_)) {}

InstallStaging::~InstallStaging() {
  // A moved-from object has an empty path and deletes nothing.
  if (directory_.empty()) return;
  std::error_code ignored;
  fs::remove(archive_, ignored);
  fs::remove_all(directory_, ignored);
}

}  // namespace orvek::models
