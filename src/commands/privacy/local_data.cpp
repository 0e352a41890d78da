/*
 * Reads and clears a profile's local data. The status answer combines a setting read under the
 * database lock with a recursive size of the profile root. Deletion checks the confirmation token,
 * empties two tables under the lock, then releases it before emptying the cache and log
 * directories. All directory walks use lstat, so links are never entered.
 */
#include "commands/privacy/local_data.hpp"

#include <sys/stat.h>

#include <limits>
#include <system_error>
#include <vector>

#include "core/directory_entries.hpp"
#include "core/paths.hpp"
#include "db/connection.hpp"
#include "db/repo/settings_repository.hpp"

namespace orvek::commands {

namespace {

namespace fs = std::filesystem;

// lstat, not stat: a link to a directory does not count as a real directory.
bool is_real_directory(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Example: a = max − 5 and b = 10 would wrap, so the result is max instead.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// Any other name, "production" included, falls through to the last label.
std::string_view storage_label(std::string_view profile_name) {
  if (profile_name == "development") {
    return "development-profile";
  }
  if (profile_name == "test") {
    return "test-profile";
  }
  return "windows-app-data";
}

std::uint64_t directory_size(const fs::path& directory) {
  if (!is_real_directory(directory)) {
    return 0;
  }
  std::uint64_t total = 0;
  // Entries whose lstat fails are skipped like links, so an unreadable entry adds nothing.
  for (const fs::path& entry : list_directory_entries(directory)) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
      continue;
    }
    // A subdirectory contributes only the sum of its contents, not its own st_size.
    const std::uint64_t size = S_ISDIR(st.st_mode) ? directory_size(entry) : static_cast<std::uint64_t>(st.st_size);
    total = saturating_add(total, size);
  }
  return total;
}

void remove_tree_contents(const fs::path& directory) {
  if (!is_real_directory(directory)) {
    return;
  }
  for (const fs::path& entry : list_directory_entries(directory)) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
      continue;
    }
    // The error_code overload keeps a failed removal from throwing; the loop goes on to the next
    // entry.
    std::error_code ignored;
    if (S_ISDIR(st.st_mode)) {
      remove_tree_contents(entry);
      fs::remove(entry, ignored);  // fails, and stays, while a kept link is inside
    } else {
      fs::remove(entry, ignored);
    }
  }
}

Result<nlohmann::ordered_json> privacy_status(const LocalDataScope& scope) {
  std::string last_backup;
  {
    auto lock = db::lock_database(scope.database);
    if (!lock) {
      return std::unexpected(lock.error());
    }
    // The lock covers only this read; the tree walk below runs without it.
    auto stored = db::read_setting(lock->connection(), db::kLastBackupAtKey);
    if (!stored) {
      return std::unexpected(stored.error());
    }
    // An absent setting becomes "", which is what lastBackupAt answers.
    last_backup = stored->value_or("");
  }
  nlohmann::ordered_json status;
  status["databaseEncrypted"] = scope.database_encrypted.load();
  status["profileId"] = scope.profile_name;
  status["storageLabel"] = storage_label(scope.profile_name);
  status["appDataBytes"] = directory_size(scope.root_dir);
  status["lastBackupAt"] = last_backup;
  return status;
}

Status delete_local_data(const LocalDataScope& scope, std::string_view confirmation) {
  // Checked before any lock is taken, so a wrong token changes nothing.
  if (confirmation != kDeleteConfirmationToken) {
    return std::unexpected(coded_error(kDeleteCancelledCode, std::string(kDeleteCancelledMessage)));
  }
  {
    auto lock = db::lock_database(scope.database);
    if (!lock) {
      return std::unexpected(lock.error());
    }
    // Both deletes go in one batch; on failure the error returns here and the caches and logs are
    // left as they were.
    if (auto deleted = db::execute_batch(lock->connection(), "DELETE FROM conversations;DELETE FROM documents;");
        !deleted) {
      return deleted;
    }
  }
  // Runs after the database lock has been released.
  remove_tree_contents(scope.cache_dir);
  remove_tree_contents(scope.log_dir);
  return {};
}

}  // namespace orvek::commands
