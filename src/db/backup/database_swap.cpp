/*
 * swap_in_restored_database writes and verifies the staged plaintext, moves the live database and
 * its -wal and -shm files to the kept names while recording each rename in a MoveList, then
 * encrypts the staged file into a sealed file, places it on the database path and reopens it.
 * After the move-aside, each failure undoes the recorded renames and removes the sealed file,
 * handing the live names back. The helpers give durable new-file writes, whole-file placement
 * across file systems and a SHA-256 digest that shows the source did not change during encryption.
 */
#include "db/backup/database_swap.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "core/file_ops.hpp"
#include "core/paths.hpp"
#include "db/backup/backup_texts.hpp"
#include "db/backup/hex_digest.hpp"
#include "db/backup/sealing.hpp"
#include "db/backup/staging_directory.hpp"
#include "db/backup/write_whole.hpp"
#include "db/database_file.hpp"
#include "db/open_database.hpp"
#include "db/production_guard.hpp"

namespace orvek::db::backup {

namespace {

namespace fs = std::filesystem;
using Failure = std::unexpected<std::string>;

// Carries no code prefix, so restore_error_code maps these texts to backup_failed.
constexpr std::string_view kMoveAsideFailed =
    "the existing database could not be moved aside, so it was left in place: ";

// lstat, so a dangling link at the path still counts as present.
bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Each removal ignores its error, so absent side files are no failure; the -journal file is
// removed as well as -wal and -shm.
void remove_with_side_files(const fs::path& database) {
  std::error_code ignored;
  fs::remove(database, ignored);
  fs::remove(side_file(database, "-wal"), ignored);
  fs::remove(side_file(database, "-shm"), ignored);
  fs::remove(side_file(database, "-journal"), ignored);
}

// Writes the whole text to a new file (never an existing one) and flushes it.
std::expected<void, std::string> write_new_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL with O_CREAT fails if anything, even a link, already holds the name.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return Failure(os_error_text(errno));
  }
  if (auto written = write_whole(fd, bytes); !written) {
    ::close(fd);
    return Failure(std::move(written.error()));
  }
  // Closed whether the sync worked or not; only the sync result decides the outcome.
  const Status synced = sync_file(fd);
  ::close(fd);
  if (!synced) {
    return Failure(error_display(synced.error()));
  }
  return {};
}

// copy_file gives no flush, so the copy is reopened and synced before it counts as written.
std::expected<void, std::string> copy_durably(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
    // A false result without an error code still fails, with a generic text.
    return Failure(ec ? ec.message() : std::string("the copy did not complete"));
  }
  const int fd = ::open(to.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return Failure(os_error_text(errno));
  }
  const Status synced = sync_file(fd);
  ::close(fd);
  if (!synced) {
    return Failure(error_display(synced.error()));
  }
  return {};
}

// Moves the sealed file onto the database path. When a rename cannot do it (another file
// system), the copy goes to the sealed-copy name beside the database first and is renamed
// from there, so the database path only ever holds a whole file.
std::expected<void, std::string> place_sealed_file(const fs::path& sealed, const fs::path& database) {
  std::error_code ec;
  fs::rename(sealed, database, ec);
  if (!ec) {
    return {};
  }
  const fs::path beside = sealed_copy_path(database);
  // If the sealed file is already the sealed-copy path, wiping that path would destroy the only
  // source, so the rename error is returned instead.
  if (same_resolved_path(sealed, beside)) {
    return Failure(ec.message());
  }
  (void)wipe_file(beside);
  if (auto copied = copy_durably(sealed, beside); !copied) {
    (void)wipe_file(beside);
    return copied;
  }
  // A rename within the database's directory, so the database path goes from the old file to the
  // whole copy.
  fs::rename(beside, database, ec);
  if (ec) {
    (void)wipe_file(beside);
    return Failure(ec.message());
  }
  (void)wipe_file(sealed);
  return {};
}

// A slot owning only this connection, so helpers that take a DatabaseSlot can run on a staged or
// sealed file rather than the live database.
std::unique_ptr<DatabaseSlot> private_slot(Connection connection) {
  auto slot = std::make_unique<DatabaseSlot>();
  slot->lock()->connection = std::move(connection);
  return slot;
}

}  // namespace

// replace_extension swaps ".db" for ".db.before-restore": orvekchat.db becomes
// orvekchat.db.before-restore.
fs::path kept_database_path(const fs::path& database) {
  fs::path kept = database;
  return kept.replace_extension(kKeptDatabaseExtension);
}

fs::path sealed_copy_path(const fs::path& database) {
  fs::path sealed = database;
  return sealed.replace_extension(kSealedCopyExtension);
}

// Appends to the whole text instead of replacing the extension: orvekchat.db becomes
// orvekchat.db-wal.
fs::path side_file(const fs::path& database, std::string_view suffix) {
  return fs::path(database.native() + std::string(suffix));
}

std::expected<std::string, std::string> database_file_digest(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Failure(os_error_text(errno));
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return Failure("SHA-256 is unavailable");
  }
  char buffer[65536];
  // Read in 64 KiB pieces, retrying reads a signal interrupted; a read error closes the file and
  // returns its text.
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      const int failure = errno;
      ::close(fd);
      return Failure(os_error_text(failure));
    }
    if (got == 0) {
      break;
    }
    EVP_DigestUpdate(digest.get(), buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return finish_hex_digest(digest.get());
}

// TRUNCATE copies the log into the main file and empties the -wal, so a single file carries every
// committed page.
Status checkpoint_truncate(DatabaseSlot& slot) {
  auto lock = lock_database(slot);
  if (!lock) {
    return std::unexpected(lock.error());
  }
  return execute_batch(lock->connection(), "PRAGMA wal_checkpoint(TRUNCATE);");
}

std::expected<void, std::string> swap_in_restored_database(const fs::path& staged_file, std::string_view bytes,
                                                           const fs::path& database, const DatabaseKey& key,
                                                           const SwapContext& context) {
  // Fails if the staged file already exists, so an earlier leftover is never written into.
  if (auto written = write_new_file(staged_file, bytes); !written) {
    return written;
  }
  auto staged_state = probe_database_file(staged_file);
  if (!staged_state || *staged_state != DatabaseFileState::kPlaintext) {
    return Failure(std::string(kCorruptBackup));
  }
  // Held open (and so migrated) until the swap returns.
  auto staged_connection = open_plaintext_database(staged_file, context.resource_dir);
  if (!staged_connection) {
    return Failure(std::string(kCorruptBackup));
  }
  auto staged_slot = private_slot(std::move(*staged_connection));
  // A staged file that does not open as plaintext or fails the integrity check is reported as
  // corrupt_backup, before any live file is touched.
  if (!integrity_check(*staged_slot)) {
    return Failure(std::string(kCorruptBackup));
  }

  const fs::path kept = kept_database_path(database);
  // A kept copy already beside a live database would be replaced by the rename below, so the
  // restore is refused instead.
  const bool database_exists = exists_no_follow(database);
  if (database_exists && exists_no_follow(kept)) {
    return Failure(std::string(kRestoreRecoveryPresent));
  }
  auto in_production = inside_production_profile(database, context.production_root);
  if (!in_production) {
    return Failure(std::move(in_production.error()));
  }
  if (!staged_file.has_parent_path()) {
    return Failure("the restore staging directory is missing");
  }
  // In production the sealed file is made in the staging directory, not beside the database; any
  // leftover there is wiped first.
  const fs::path sealed =
      *in_production ? staged_file.parent_path() / kProductionSealedFileName : sealed_copy_path(database);
  (void)wipe_file(sealed);

  MoveList moves;
  if (database_exists) {
    std::error_code ec;
    fs::rename(database, kept, ec);
    if (ec) {
      return Failure(std::string(kMoveAsideFailed) + ec.message());
    }
    moves.emplace_back(database, kept);
    // Only side files that exist are moved; recording each rename lets undo_renames reverse a
    // move-aside that stopped partway.
    for (const std::string_view suffix : {"-wal", "-shm"}) {
      const fs::path live = side_file(database, suffix);
      if (!exists_no_follow(live)) {
        continue;
      }
      const fs::path kept_side = side_file(kept, suffix);
      fs::rename(live, kept_side, ec);
      if (ec) {
        undo_renames(moves);
        return Failure(std::string(kMoveAsideFailed) + ec.message());
      }
      moves.emplace_back(live, kept_side);
    }
  }

  // Prefixing kRestoreFailed makes restore_error_code code these texts restore_failed.
  const auto roll_back = [&](std::string text) -> std::expected<void, std::string> {
    undo_renames(moves);
    remove_with_side_files(sealed);
    return Failure(std::string(kRestoreFailed) + ": " + text);
  };

  const auto injected = [&](SwapStep step) -> std::optional<std::string> {
    return context.inject_fault ? context.inject_fault(step) : std::nullopt;
  };
  if (auto fault = injected(SwapStep::moved_aside)) {
    return roll_back(*fault);
  }
  const ProductionRoot& root = context.production_root;
  // Both the plaintext source and the sealed destination must pass the production-migration guard.
  if (auto refused = refuse_production_migration(staged_file, root); !refused) {
    return roll_back(refused.error());
  }
  if (auto refused = refuse_production_migration(sealed, root); !refused) {
    return roll_back(refused.error());
  }
  if (same_resolved_path(staged_file, sealed)) {
    return roll_back("the plaintext source and encrypted destination must be different files");
  }
  // The sealed path was wiped above, so a file here means it could not be removed or has
  // reappeared.
  if (exists_no_follow(sealed)) {
    return roll_back("the encrypted destination already exists and was not overwritten");
  }
  // Probed again just before encryption, since the file has been open through the checks and the
  // move-aside.
  staged_state = probe_database_file(staged_file);
  if (!staged_state || *staged_state != DatabaseFileState::kPlaintext) {
    return roll_back("the database to encrypt is not a plaintext snapshot");
  }
  // Digests before and after encryption prove the plaintext did not change while it was sealed.
  auto before = database_file_digest(staged_file);
  if (!before) {
    return roll_back(before.error());
  }
  auto encrypted = encrypt_plaintext_database(staged_file, sealed, key, context.resource_dir);
  if (!encrypted) {
    // A failed encryption's partial output is removed at once, but the digest is still compared,
    // so a changed source is reported ahead of the encryption error.
    remove_with_side_files(sealed);
  }
  auto after = database_file_digest(staged_file);
  if (!after) {
    return roll_back(after.error());
  }
  if (*after != *before) {
    return roll_back("the plaintext source changed while it was being encrypted");
  }
  if (!encrypted) {
    return roll_back(encrypted.error());
  }
  if (auto fault = injected(SwapStep::sealed)) {
    return roll_back(*fault);
  }
  // Folds the sealed file's log into the main file before the move; if the file does not open or
  // the checkpoint fails, the step is skipped.
  if (auto sealed_connection = open_encrypted_database(sealed, key, context.resource_dir)) {
    auto sealed_slot = private_slot(std::move(*sealed_connection));
    (void)checkpoint_truncate(*sealed_slot);
  }
  // On failure the kept files are moved back and the sealed file wiped, with the placement error
  // after the restore_failed prefix.
  if (auto placed = place_sealed_file(sealed, database); !placed) {
    undo_renames(moves);
    (void)wipe_file(sealed);
    return Failure(std::string(kRestoreFailed) + ": " + placed.error());
  }
  // The fault is taken before the reopen so the reopen runs in every case.
  std::optional<std::string> placed_fault = injected(SwapStep::placed);
  const bool reopened = open_encrypted_database(database, key, context.resource_dir).has_value();
  if (!reopened || placed_fault) {
    // The placed file and the side files its reopen may have created are removed first, so the
    // moved-back database is not paired with the restored one's -wal or -shm.
    remove_with_side_files(database);
    undo_renames(moves);
    return Failure(std::string(kRestoreFailed) + ": the restored database did not reopen");
  }
  return {};
}

}  // namespace orvek::db::backup
