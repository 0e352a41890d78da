// Backup and restore of a database of about 200 MB through create_local_backup and
// perform_restore, against `VACUUM INTO` followed by AES-256-GCM of the same bytes through
// OpenSSL's EVP (baseline backup), and AES-256-GCM decryption written to a file (baseline
// restore), in the same run. The Argon2id derivation at the writer's fixed costs is timed
// on its own and reported apart (one per backup, two per restore: the archive is read
// before and again after the database goes offline); the ratios are printed with and
// without it.
//
// The database is encrypted, keyed through the real Secret Service, so run it inside a
// D-Bus session with an unlocked keyring, as scripts/run-tests does:
//
//   dbus-run-session -- bash -c 'printf %s pw | gnome-keyring-daemon --unlock
//       --components=secrets >/dev/null; build/bench/backup [MiB] [rounds]'   (one line)
//   (default: 200 MiB, 3 rounds)
#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "db/backup/archive.hpp"
#include "db/backup/create_backup.hpp"
#include "db/backup/database_swap.hpp"
#include "db/backup/restore.hpp"
#include "db/connection.hpp"
#include "db/database_slot.hpp"
#include "db/key_store_constants.hpp"
#include "db/startup_open.hpp"
#include "db/statement.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include "timing.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPassphrase = "bench pass phrase";

// The same passphrase is given to the timed Argon2 derivation and to both backup calls, so the
// derivation measured alone uses the inputs that each backup and restore call receives.
bool write_synced(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A zero or negative count ends the loop with false after closing, so a write that makes no
    // progress cannot spin forever.
    if (wrote <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  // The fsync result is kept while close still runs, so the descriptor is released in both cases;
  // the function succeeds only if both calls succeed.
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

// nonce (12) | ciphertext | tag (16), key and nonce fresh each time.
bool gcm_seal(std::string_view plain, std::string& out) {
  // The key exists only on this stack frame, so no one can open the sealed bytes later; the
  // baseline restore therefore decrypts with a different key.
  unsigned char key[32];
  unsigned char nonce[12];
  RAND_bytes(key, sizeof key);
  RAND_bytes(nonce, sizeof nonce);
  // The output is laid out as nonce, ciphertext and tag; a plain input of 209,715,200 bytes gives
  // 209,715,228.
  out.assign(12 + plain.size() + 16, '\0');
  std::copy(nonce, nonce + 12, out.begin());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // GCM output is as long as its input, so EncryptUpdate fills plain.size() bytes here, Final adds
  // none, and the tag lands at cipher + plain.size().
  auto* cipher = reinterpret_cast<unsigned char*>(out.data() + 12);
  // The && chain stops at a null context or at the first failing call, and the context is freed
  // after it on every path.
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
            EVP_EncryptUpdate(ctx, cipher, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, cipher + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, cipher + plain.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

bool gcm_open(std::string_view sealed, const unsigned char* key, std::string& plain) {
  // 28 is the nonce plus the tag, so an input shorter than that holds no ciphertext.
  if (sealed.size() < 28) {
    return false;
  }
  // For example, 209,715,228 sealed bytes give 209,715,200 plaintext bytes.
  const std::size_t size = sealed.size() - 28;
  plain.assign(size, '\0');
  auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  auto* cipher = nonce + 12;
  unsigned char tag[16];
  // The tag is copied into a writable array because EVP_CIPHER_CTX_ctrl takes a non-const pointer,
  // and `sealed` is read-only.
  std::copy(cipher + size, cipher + size + 16, tag);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  // The tag check fails (the key is not the sealing one); the work done is the same.
  const bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
                  EVP_DecryptUpdate(ctx, out, &len, cipher, static_cast<int>(size)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1;
  // The result of Final is ignored, and `ok` covers only init, update and setting the tag. That is
  // how this returns true even though the tag check fails.
  if (ok) {
    EVP_DecryptFinal_ex(ctx, out + len, &len);
  }
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// Runs a batch of SQL while holding the slot's lock. sqlite3_errmsg is read before the lock is
// released, and any lock or SQL error is printed before the function returns false.
bool exec(orvek::db::DatabaseSlot& slot, const std::string& sql) {
  auto lock = orvek::db::lock_database(slot);
  if (!lock) {
    fmt::print(stderr, "lock: {}\n", orvek::error_display(lock.error()));
    return false;
  }
  if (!orvek::db::execute_batch(lock->connection(), sql)) {
    fmt::print(stderr, "sql: {}\n", sqlite3_errmsg(lock->connection()));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  namespace backup = orvek::db::backup;
  // A non-numeric size parses as 0. The recursive CTE still yields its first row, so one row is
  // inserted. A `rounds` value of 0 or below skips every loop, leaving every time at 1e9.
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const fs::path resource_dir = ORVEK_BUILD_DIR;

  orvek::test::TempDir dir;
  const fs::path root = dir.path() / "profile";
  const fs::path config = root / "config";
  const fs::path database = root / "orvekchat.db";
  // Creates the config, cache, temporary and output directories before anything uses them.
  for (const fs::path& made : {config, root / "caches", dir.path() / "tmp", dir.path() / "out"}) {
    fs::create_directories(made);
  }

  orvek::db::DatabaseSlot slot;
  std::atomic<bool> encrypted{true};
  {
    auto opened = orvek::db::open_startup_database(config, database, resource_dir);
    // A plaintext open means no key came from the keyring; the bench stops because it measures
    // only the encrypted path.
    if (!opened || !opened->encrypted) {
      fmt::print(stderr, "no encrypted database (is the keyring unlocked?): {}\n",
                 opened ? std::string("opened plaintext") : orvek::error_display(opened.error()));
      return 1;
    }
    // From here on, the connection is reached only through the slot's lock.
    slot.lock()->connection = std::move(opened->connection);
  }
  const std::size_t row_bytes = 4000;
  // Integer division drops the remainder: 200 MiB is 209,715,200 bytes, and dividing by 4000 gives
  // 52,428 rows of random, incompressible blobs.
  const std::size_t row_count = (mib << 20) / row_bytes;
  // The TRUNCATE checkpoint moves the WAL into the main file, so the size printed next counts the
  // inserted rows.
  if (!exec(slot, fmt::format("CREATE TABLE bench_rows (id INTEGER PRIMARY KEY, body BLOB);"
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                              "INSERT INTO bench_rows (body) SELECT randomblob({}) FROM n;"
                              "PRAGMA wal_checkpoint(TRUNCATE);",
                              row_count, row_bytes))) {
    return 1;
  }
  fmt::print("database: {:.1f} MiB ({} rows)\n", static_cast<double>(fs::file_size(database)) / (1 << 20),
             row_count);

  const backup::BackupContext backup_context{
      .slot = slot,
      .database_encrypted = true,
      .database_file = database,
      .key_file = config / orvek::db::kKeyFileName,
      .cache_dir = root / "caches",
      .temp_dir = dir.path() / "tmp",
      .resource_dir = resource_dir,
      .production_root = dir.path() / "data" / "com.orvekchat.app",
  };
  backup::RestoreContext restore_context{
      .slot = slot,
      .database_encrypted = encrypted,
      .database_file = database,
      .config_dir = config,
      .cache_dir = root / "caches",
      .temp_dir = dir.path() / "tmp",
      .resource_dir = resource_dir,
      .production_root = dir.path() / "data" / "com.orvekchat.app",
      .busy = [] { return false; },
      .inject_fault = {},
  };

  std::array<unsigned char, backup::kSaltSize> salt{};
  double argon2 = 1e9;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    if (!backup::derive_backup_key(kPassphrase, salt, backup::kWriterMemoryCost, backup::kWriterTimeCost,
                                   backup::kWriterLanes)) {
      fmt::print(stderr, "argon2 failed\n");
      return 1;
    }
    // Only the best derivation time is kept. It is subtracted once from the backup time and twice
    // from the restore time.
    argon2 = std::min(argon2, seconds_since(start));
  }

  const fs::path archive = dir.path() / "out" / "bench.obak";
  const fs::path baseline_snapshot = dir.path() / "out" / "vacuum.db";
  const fs::path baseline_archive = dir.path() / "out" / "vacuum.sealed";
  const fs::path baseline_restored = dir.path() / "out" / "restored.db";
  double best_backup = 1e9, best_restore = 1e9, best_base_backup = 1e9, best_base_restore = 1e9;
  for (int round = 0; round < rounds; ++round) {
    // VACUUM INTO fails when its target already exists with content, so a leftover snapshot is
    // removed first.
    fs::remove(baseline_snapshot);
    auto start = Clock::now();
    std::string sealed;
    {
      auto lock = orvek::db::lock_database(slot);
      auto statement = orvek::db::Statement::prepare(lock->connection(), "VACUUM INTO ?1");
      if (!statement || !statement->bind_text(1, baseline_snapshot.string()) || !statement->step()) {
        fmt::print(stderr, "VACUUM INTO failed: {}\n", sqlite3_errmsg(lock->connection()));
        return 1;
      }
    }
    // The whole snapshot is read into memory, sealed and written synced, matching the baseline
    // described above.
    if (!gcm_seal(orvek::test::read_file(baseline_snapshot), sealed) || !write_synced(baseline_archive, sealed)) {
      fmt::print(stderr, "baseline sealing failed\n");
      return 1;
    }
    // The removal lies inside the timed span, so the baseline's time includes cleaning up its
    // temporary copy.
    fs::remove(baseline_snapshot);
    best_base_backup = std::min(best_base_backup, seconds_since(start));

    start = Clock::now();
    std::string plain;
    // Any key other than the discarded sealing key serves here: decryption still passes over every
    // byte, and gcm_open reports success as explained above it.
    const unsigned char key[32] = {};
    if (!gcm_open(orvek::test::read_file(baseline_archive), key, plain) || !write_synced(baseline_restored, plain)) {
      fmt::print(stderr, "baseline restore failed\n");
      return 1;
    }
    best_base_restore = std::min(best_base_restore, seconds_since(start));
    // The restored copy is removed after the clock stops, so removal is not counted.
    fs::remove(baseline_restored);

    // The archive is removed so that each round's backup starts with no earlier archive at that
    // path.
    fs::remove(archive);
    start = Clock::now();
    if (auto made = backup::create_local_backup(backup_context, archive, kPassphrase); !made) {
      fmt::print(stderr, "create_local_backup: {}\n", orvek::error_display(made.error()));
      return 1;
    }
    best_backup = std::min(best_backup, seconds_since(start));

    start = Clock::now();
    // The restore replaces the file at `database`, so later rounds back up the restored database.
    if (auto restored = backup::perform_restore(restore_context, archive, kPassphrase, true); !restored) {
      fmt::print(stderr, "restore: {}\n", orvek::error_display(restored.error()));
      return 1;
    }
    best_restore = std::min(best_restore, seconds_since(start));
    // The previous database stays beside the restored one and would stop the next round's
    // restore with restore_recovery_present; the user moves it away, so does the bench.
    const fs::path kept = backup::kept_database_path(database);
    // The kept database and its -wal and -shm files are removed; fs::remove returns false for a
    // file that is not there instead of failing.
    for (const fs::path& file : {kept, backup::side_file(kept, "-wal"), backup::side_file(kept, "-shm")}) {
      fs::remove(file);
    }
  }

  fmt::print("argon2id ({} KiB, t={}, p={}): {:.3f} s per derivation\n", backup::kWriterMemoryCost,
             backup::kWriterTimeCost, backup::kWriterLanes, argon2);
  // For example, a 3.0 s backup, 1.0 s of Argon2 and a 1.5 s baseline print a ratio of 2.00, and
  // 1.33 without Argon2.
  fmt::print("backup:  ours {:.3f} s, VACUUM INTO + AES-256-GCM {:.3f} s, ratio {:.2f} ({:.2f} without argon2)\n",
             best_backup, best_base_backup, best_backup / best_base_backup,
             (best_backup - argon2) / best_base_backup);
  // Two derivations are subtracted here; for example, a 4.0 s restore, 1.0 s of Argon2 and a 1.0 s
  // baseline print 4.00 and 2.00.
  fmt::print("restore: ours {:.3f} s, AES-256-GCM + write {:.3f} s, ratio {:.2f} ({:.2f} without argon2)\n",
             best_restore, best_base_restore, best_restore / best_base_restore,
             (best_restore - 2 * argon2) / best_base_restore);
  return 0;
}
