/*
 * Carries out a local restore in three stages. perform_restore checks the request, the archive's
 * header and the key before anything changes. take_database_offline then puts an in-memory
 * placeholder into the slot in place of the file connection. prepare_restore_staging reads the
 * archive again into a new staging directory and hands it to the swap. After a failure, a key file
 * made for this restore is deleted and the previous database is reopened. This file clears the
 * slot's restoring flag only when the placeholder cannot be made.
 */
#include "db/backup/restore.hpp"

#include <sys/stat.h>


#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "db/backup/archive.hpp"
#include "db/backup/backup_texts.hpp"
#include "db/backup/staging_directory.hpp"
#include "db/connection.hpp"
#include "db/key_file.hpp"
#include "db/key_store_constants.hpp"
#include "db/open_database.hpp"

namespace orvek::db::backup {

namespace {

namespace fs = std::filesystem;
using Failure = std::unexpected<std::string>;

// These are the 16 leading bytes of a plaintext SQLite file, the trailing NUL included. The
// explicit length keeps that NUL, which constructing from the bare literal would drop.
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

// stat follows symlinks, so a link to a regular key file counts as present.
bool regular_file_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat does not follow links, so even a dangling symlink counts as something already at the path.
bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Status take_database_offline(DatabaseSlot& slot) {
  auto lock = lock_database_slot(slot);
  if (!lock) {
    return std::unexpected(lock.error());
  }
  SlotContents& contents = lock->contents();
  contents.restoring = true;
  // Folds the write-ahead log into the main file before that connection is closed; a failed
  // checkpoint does not stop the restore.
  if (contents.connection) {
    (void)execute_batch(contents.connection.get(), "PRAGMA wal_checkpoint(TRUNCATE);");
  }
  auto placeholder = open_connection(":memory:");
  // The placeholder is opened and configured before it replaces anything, so failing here leaves
  // the file connection in the slot.
  Status configured = placeholder ? execute_batch(placeholder->get(), "PRAGMA cipher_plaintext = ON;")
                                  : Status(std::unexpected(placeholder.error()));
  if (!configured) {
    contents.restoring = false;  // the file connection is still in place and usable
    return configured;
  }
  contents.connection = std::move(*placeholder);  // the file connection closes here
  return {};
}

std::expected<void, std::string> prepare_restore_staging(const fs::path& archive, std::string_view passphrase,
                                                         const fs::path& staging_dir, const fs::path& database,
                                                         const DatabaseKey& key, const SwapContext& context) {
  if (auto guarded = guard_backup_path(staging_dir, context.production_root); !guarded) {
    return guarded;
  }
  // The destination itself may lie inside the production profile; only the staging directory is
  // barred from it outright.
  auto inside = inside_production_profile(database, context.production_root);
  if (!inside) {
    return Failure(std::move(inside.error()));
  }
  if (!*inside) {
    if (auto guarded = guard_backup_path(database, context.production_root); !guarded) {
      return guarded;
    }
  }
  // Refuses a staging directory that is the destination, or one that already holds the
  // destination. A destination below the staging path that does not exist yet is allowed.
  if (same_resolved_path(staging_dir, database) ||
      (normalized_starts_with(database, staging_dir) && exists_no_follow(database))) {
    return Failure("the restore staging directory must be separate from the destination");
  }
  // Decoding runs before the staging directory exists, so a wrong passphrase or damaged archive
  // leaves nothing to clean up.
  auto decoded = read_backup_archive(archive, passphrase);
  if (!decoded) {
    return Failure(std::move(decoded.error()));
  }
  // A directory already at this name is never adopted.
  if (exists_no_follow(staging_dir)) {
    return Failure("the restore staging directory already exists and was not reused");
  }
  auto staging = StagingDirectory::create(staging_dir);
  if (!staging) {
    return Failure(std::move(staging.error()));
  }
  auto swapped = swap_in_restored_database(staging->path() / kStagedFileName, decoded->database, database, key,
                                           context);
  // The directory is removed whether or not the swap succeeded, and the swap's result is returned
  // as it is.
  staging->remove();
  return swapped;
}

Status perform_restore(RestoreContext& context, const fs::path& archive, std::string_view passphrase,
                       bool confirm_replace) {
  // A passphrase made only of whitespace counts as missing.
  if (trim_unicode_whitespace(passphrase).empty()) {
    return std::unexpected(coded_error(kPasswordRequired, std::string(kPasswordRequiredMessage)));
  }
  if (!confirm_replace) {
    return std::unexpected(coded_error(kExistingData, std::string(kExistingDataMessage)));
  }
  // With no busy callback the restore is refused, the same as when the callback reports work
  // running.
  if (!context.busy || context.busy()) {
    return std::unexpected(coded_error(kRestoreBusy, std::string(kRestoreBusyMessage)));
  }
  {
    // Every check of the archive, without holding its database copy: it is read again
    // once the database is offline.
    auto checked = check_backup_archive(archive, passphrase);
    if (!checked) {
      return std::unexpected(backup_error(std::move(checked.error())));
    }
    // Only the size and leading bytes are kept from this pass. A database that does not start with
    // the SQLite header is reported as a corrupt backup before anything is touched.
    if (checked->database_size < kSqliteHeader.size() || checked->database_prefix != kSqliteHeader) {
      return std::unexpected(backup_error(std::string(kCorruptBackup)));
    }
  }

  const fs::path key_file = context.config_dir / kKeyFileName;
  const bool encrypted = context.database_encrypted.load();
  bool made_key_file = false;
  std::expected<DatabaseKey, std::string> key = std::unexpected(std::string());
  // An existing key file is loaded whenever the database is already encrypted or such a file is
  // present, so it is never overwritten. Otherwise a new key is generated and stored, and
  // made_key_file marks it as this restore's to delete.
  if (encrypted || regular_file_following_links(key_file)) {
    key = load_database_key(key_file, true);
  } else {
    key = new_database_key();
    if (key) {
      if (auto stored = store_database_key(key_file, *key); !stored) {
        key = std::unexpected(std::move(stored.error()));
      } else {
        made_key_file = true;
      }
    }
  }
  if (!key) {
    return std::unexpected(coded_error(kDatabaseKeyCode, std::move(key.error())));
  }

  // A key file made for this restore does not outlive a restore that stopped.
  const auto forget_made_key = [&] {
    if (made_key_file) {
      (void)delete_database_key_file(key_file);
    }
  };
  // When the cache directory is inside the production profile, staging goes under temp_dir
  // instead. The chosen location is then checked on its own, and an error resolving the root is
  // passed on unchanged.
  auto cache_inside = inside_production_profile(context.cache_dir, context.production_root);
  if (!cache_inside) {
    forget_made_key();
    return std::unexpected(backup_error(std::move(cache_inside.error())));
  }
  const fs::path staging_dir =
      staging_directory_name(*cache_inside ? context.temp_dir : context.cache_dir, kRestoreStagingPrefix);
  auto staging_inside = inside_production_profile(staging_dir, context.production_root);
  if (!staging_inside || *staging_inside) {
    forget_made_key();
    return std::unexpected(
        backup_error(staging_inside ? std::string(kSnapshotInsideProductionProfile) : staging_inside.error()));
  }

  // From here on the file connection is closed, so every later failure has to reopen the database.
  if (auto offline = take_database_offline(context.slot); !offline) {
    forget_made_key();
    return offline;
  }
  const SwapContext swap{context.production_root, context.resource_dir, context.inject_fault};
  auto staged = prepare_restore_staging(archive, passphrase, staging_dir, context.database_file, *key, swap);
  if (!staged) {
    logger(kLogTarget)->warn("restore stopped: {}", restore_error_code(staged.error()));
  }
  // The staging directory went with its owner inside prepare_restore_staging; one that
  // existed before was not ours and stays.

  if (!staged) {
    forget_made_key();
    // The previous database is reopened as it was: with the key only if it was encrypted, since a
    // key made above has just been deleted.
    auto reopened = open_database(context.slot, context.database_file, encrypted ? &*key : nullptr);
    if (!reopened) {
      return std::unexpected(coded_error(kDatabaseKeyCode,
                                         "the previous database was kept on disk but did not reopen: " +
                                             error_display(reopened.error())));
    }
    return std::unexpected(backup_error(std::move(staged.error())));
  }
  // The restored file is always encrypted under the key, whatever the previous state, so the flag
  // is set to true afterwards.
  if (auto reopened = open_database(context.slot, context.database_file, &*key); !reopened) {
    return std::unexpected(
        coded_error(kDatabaseKeyCode, "the restored database did not reopen: " + error_display(reopened.error())));
  }
  context.database_encrypted.store(true);
  return {};
}

}  // namespace orvek::db::backup
