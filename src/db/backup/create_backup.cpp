/*
 * Validates the passphrase and every path against the production profile and the database's own
 * files, creates a private staging directory and hands off to write_backup. write_backup snapshots
 * the database, counts it into a manifest, encodes the passphrase-protected archive, writes it to
 * a flushed partial file and gives it to place_archive for the user's path. The staging directory
 * is removed as soon as write_backup returns, before its result is checked. Only on success is the
 * timestamp recorded and returned; inner failures are plain texts that backup_error codes.
 */
#include "db/backup/create_backup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/clock.hpp"
#include "core/file_ops.hpp"
#include "core/paths.hpp"
#include "core/read_whole_file.hpp"
#include "core/text.hpp"
#include "db/backup/archive.hpp"
#include "db/backup/archive_placement.hpp"
#include "db/backup/backup_texts.hpp"
#include "db/backup/database_swap.hpp"
#include "db/backup/restore.hpp"
#include "db/backup/snapshot.hpp"
#include "db/backup/staging_directory.hpp"
#include "db/backup/write_whole.hpp"
#include "db/database_file.hpp"
#include "db/open_database.hpp"
#include "db/repo/settings_repository.hpp"

namespace orvek::db::backup {

namespace {

namespace fs = std::filesystem;
using Failure = std::unexpected<std::string>;

// The database, its two log files and the key: a backup written over any of them would
// destroy what it is meant to keep.
bool names_own_file(const fs::path& path, const BackupContext& context) {
  // A match against any of these four refuses the backup; same_resolved_path decides each
  // comparison rather than plain text equality.
  const fs::path own[] = {context.database_file, side_file(context.database_file, "-wal"),
                          side_file(context.database_file, "-shm"), context.key_file};
  for (const fs::path& file : own) {
    if (same_resolved_path(path, file)) {
      return true;
    }
  }
  return false;
}

// Truncates a file already at the path instead of failing, unlike write_new_file in the swap; each
// failure closes the descriptor before returning.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
  // The archive holds the user's conversations; sealed or not, it is theirs alone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return Failure(os_error_text(errno));
  }
  if (auto written = write_whole(fd, bytes); !written) {
    ::close(fd);
    return Failure(std::move(written.error()));
  }
  // fsync is retried when a signal interrupts it, and errno is saved before close so close cannot
  // overwrite the reported error.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) {
      const int failure = errno;
      ::close(fd);
      return Failure(os_error_text(failure));
    }
  }
  // A failing close is reported too, since close can return a write error the file system
  // deferred.
  if (::close(fd) != 0) {
    return Failure(os_error_text(errno));
  }
  return {};
}

// Steps 5 to 13, inside the locked work directory.
std::expected<void, std::string> write_backup(const BackupContext& context, const fs::path& work_dir,
                                              const fs::path& path, std::string_view passphrase) {
  const fs::path snapshot = work_dir / kSnapshotFileName;
  // An encrypted database is exported as a plaintext copy and a plaintext one is vacuumed into the
  // snapshot; either path must leave a plaintext file.
  if (context.database_encrypted) {
    if (auto exported = export_plaintext_copy(context.slot, snapshot); !exported) {
      return Failure("could not snapshot the open database: " + error_display(exported.error()));
    }
  } else if (auto vacuumed = vacuum_snapshot(context.slot, snapshot); !vacuumed) {
    return Failure(error_display(vacuumed.error()));
  }
  // Anything but a plaintext SQLite file here means the snapshot went elsewhere or failed.
  auto state = probe_database_file(snapshot);
  if (!state) {
    return Failure(error_display(state.error()));
  }
  if (*state != DatabaseFileState::kPlaintext) {
    return Failure("the snapshot is not a plaintext database");
  }
  Manifest manifest;
  {
    // The snapshot gets its own connection and slot so the manifest counts come from the exact
    // bytes archived; both are dropped at the end of the block, before the file is read.
    auto connection = open_plaintext_database(snapshot, context.resource_dir);
    if (!connection) {
      return Failure(error_display(connection.error()));
    }
    DatabaseSlot snapshot_slot;
    snapshot_slot.lock()->connection = std::move(*connection);
    auto counted = backup_manifest_counts(snapshot_slot);
    if (!counted) {
      return Failure(error_display(counted.error()));
    }
    manifest = std::move(*counted);
  }
  auto database = read_whole_file(snapshot);
  if (!database) {
    return Failure(error_display(database.error()));
  }
  // Checked again although create_local_backup already refused a blank passphrase; here the
  // failure is the bare password_required text.
  if (trim_unicode_whitespace(passphrase).empty()) {
    return Failure(std::string(kPasswordRequired));
  }
  // Fixed fields: the database bytes are the archive's content, without original files or model
  // weights.
  manifest.app = std::string(kManifestApp);
  manifest.includes_original_files = false;
  manifest.includes_model_weights = false;
  // An archive the reader would refuse is no backup.
  if (archive_size_for(serialize_manifest(manifest).size(), database->size()) > kLargestArchive) {
    // The bare kBackupFailed text is coded backup_failed by restore_error_code.
    return Failure(std::string(kBackupFailed));
  }
  auto archive = encode_backup_archive(manifest, *database, passphrase);
  if (!archive) {
    return Failure(std::move(archive.error()));
  }
  // Kept in the work directory so place_archive can try a plain rename, with the in-memory archive
  // as its fallback when the rename crosses file systems.
  const fs::path partial = work_dir / kPartialArchiveName;
  if (auto written = write_file(partial, *archive); !written) {
    return written;
  }
  // A bare file name has no parent and lands in the current directory; otherwise missing parents
  // are created private.
  if (path.has_parent_path()) {
    if (auto created = create_private_directories(path.parent_path()); !created) {
      return Failure(error_reason(created.error()));
    }
  }
  return place_archive(partial, *archive, path);
}

}  // namespace

Result<std::string> create_local_backup(const BackupContext& context, const fs::path& path,
                                        std::string_view passphrase) {
  // A blank or whitespace-only passphrase is refused before any file work, with the fuller
  // kPasswordRequiredMessage.
  if (trim_unicode_whitespace(passphrase).empty()) {
    return std::unexpected(coded_error(kPasswordRequired, std::string(kPasswordRequiredMessage)));
  }
  // When the cache directory lies inside the production profile, the staging directory goes under
  // temp_dir instead.
  auto cache_inside = inside_production_profile(context.cache_dir, context.production_root);
  if (!cache_inside) {
    return std::unexpected(backup_error(std::move(cache_inside.error())));
  }
  // Always a directory of its own, even in caches: a plaintext copy never lies in a
  // directory that someone else could have prepared or can read.
  const fs::path work_dir =
      staging_directory_name(*cache_inside ? context.temp_dir : context.cache_dir, kBackupStagingPrefix);
  // The chosen work directory is checked in turn; if temp_dir were also inside the profile, this
  // refuses with a text coded backup_inside_profile.
  auto work_inside = inside_production_profile(work_dir, context.production_root);
  if (!work_inside) {
    return std::unexpected(backup_error(std::move(work_inside.error())));
  }
  if (*work_inside) {
    return std::unexpected(backup_error(std::string(kSnapshotInsideProductionProfile)));
  }
  if (auto guarded = guard_backup_path(path, context.production_root); !guarded) {
    return std::unexpected(backup_error(std::move(guarded.error())));
  }
  // Coded directly because kOverOwnDatabase lacks the production-profile phrase, so backup_error
  // would have made it backup_failed.
  if (names_own_file(path, context)) {
    return std::unexpected(coded_error(kBackupInsideProfile, std::string(kOverOwnDatabase)));
  }
  if (auto guarded = guard_backup_path(work_dir, context.production_root); !guarded) {
    return std::unexpected(backup_error(std::move(guarded.error())));
  }
  // Creation fails rather than reusing a directory already there, which StagingDirectory::create
  // enforces.
  auto staging = StagingDirectory::create(work_dir);
  if (!staging) {
    return std::unexpected(backup_error(std::move(staging.error())));
  }
  // Every step from the snapshot to placement happens inside the staging directory.
  auto written = write_backup(context, staging->path(), path, passphrase);
  staging->remove();  // wipes the snapshot and the partial archive
  if (!written) {
    return std::unexpected(backup_error(std::move(written.error())));
  }
  // The stamp is taken after placement; a failure to record it is ignored and the backup is still
  // returned as done.
  std::string stamp = std::to_string(now_millis());
  (void)record_last_backup(context.slot, stamp);
  return stamp;
}

}  // namespace orvek::db::backup
