#include "app/stale_staging_cleanup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/directory_entries.hpp"
#include "core/directory_lock.hpp"
#include "core/file_ops.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace orvek {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSnapshotName = "orvek-snapshot.db";
constexpr std::string_view kPartialArchiveName = "orvek-backup.partial";
constexpr std::string_view kSealedCopySuffix = ".db.restore";
constexpr std::string_view kKeptDatabaseMark = "before-restore";
constexpr std::string_view kRestoreStagingPrefix = "restore-";
constexpr std::string_view kOrvekRestorePrefix = "orvek-restore-";
constexpr std::string_view kOrvekBackupPrefix = "orvek-backup-";
constexpr std::size_t kShortestStagingName = 8;
// The sealed copy and the journal and write-ahead files SQLite keeps beside it while it is
// written: a restore cut off there may leave any of them.
constexpr std::string_view kRootStagingFiles[] = {
    "orvekchat.db.restore",         "orvekchat.db.restore-wal", "orvekchat.db.restore-shm",
    "orvekchat.db.restore-journal", kSnapshotName,              kPartialArchiveName};

bool is_directory_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A database, its journal or write-ahead files, or a sealed copy: anything with ".db" in
// its name may hold the user's data in plaintext.
bool holds_database_bytes(std::string_view name) { return name.find(".db") != std::string_view::npos; }

void remove_staging_directory(const fs::path& directory) {
  const auto lock = DirectoryLock::try_acquire(directory);
  if (!lock) {
    return;  // still in use, or no longer a plain directory
  }
  std::vector<fs::path> to_wipe;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    if (it->is_regular_file(status_ec) && !it->is_symlink(status_ec) &&
        holds_database_bytes(it->path().filename().native())) {
      to_wipe.push_back(it->path());
    }
  }
  for (const fs::path& file : to_wipe) {
    (void)wipe_file(file);
  }
  fs::remove_all(directory, ec);
}

void clean_cache_dir(const fs::path& cache_dir) {
  if (!is_directory_following_links(cache_dir) || is_reparse_point(cache_dir)) {
    return;
  }
  // Backups and restores stage in their own locked directories; the loose staging files
  // are swept only when nothing holds caches itself.
  const auto cache_lock = DirectoryLock::try_acquire(cache_dir);
  for (const fs::path& entry : list_directory_entries(cache_dir)) {
    if (is_reparse_point(entry)) {
      continue;
    }
    const std::string name = lossy_utf8(entry.filename().native());
    if (name.find(kKeptDatabaseMark) != std::string::npos || name.size() < kShortestStagingName) {
      continue;
    }
    if (name.starts_with(kRestoreStagingPrefix) || name.starts_with(kOrvekRestorePrefix) ||
        name.starts_with(kOrvekBackupPrefix)) {
      if (is_directory_following_links(entry)) {
        remove_staging_directory(entry);
        continue;
      }
    }
    if (cache_lock && (name == kSnapshotName || name == kPartialArchiveName || name.ends_with(kSealedCopySuffix))) {
      (void)wipe_file(entry);
    }
  }
}

void clean_root(const fs::path& root) {
  if (!is_directory_following_links(root) || is_reparse_point(root)) {
    return;
  }
  for (const std::string_view name : kRootStagingFiles) {
    const fs::path file = root / name;
    if (is_plain_file(file)) {
      (void)wipe_file(file);
    }
  }
}

// "orvek-backup-" or "orvek-restore-", the time in milliseconds, "-", 8 lower-case hex digits.
bool is_own_temp_staging_name(std::string_view name) {
  if (name.starts_with(kOrvekBackupPrefix)) {
    name.remove_prefix(kOrvekBackupPrefix.size());
  } else if (name.starts_with(kOrvekRestorePrefix)) {
    name.remove_prefix(kOrvekRestorePrefix.size());
  } else {
    return false;
  }
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos) {
    return false;
  }
  for (const char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  const std::string_view random = name.substr(dash + 1);
  if (random.size() != 8) {
    return false;
  }
  for (const char c : random) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

void clean_temp_dir(const fs::path& temp_dir) {
  if (!is_directory_following_links(temp_dir)) {
    return;
  }
  for (const fs::path& entry : list_directory_entries(temp_dir)) {
    if (!is_own_temp_staging_name(entry.filename().native())) {
      continue;
    }
    struct stat st {};
    // The temporary directory is shared: only this user's real directories are ours.
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    remove_staging_directory(entry);
  }
}

}  // namespace

void clean_stale_staging(const ProfileLayout& layout, const fs::path& temp_dir) {
  clean_cache_dir(layout.cache_dir);
  clean_root(layout.root_dir);
  clean_temp_dir(temp_dir);
}

}  // namespace orvek
