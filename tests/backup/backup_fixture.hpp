// A profile on disk for the backup and restore tests: a real encrypted database keyed
// through the session's Secret Service (or a plaintext one), its slot, and a production
// root elsewhere in the same temporary directory.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/backup/create_backup.hpp"
#include "db/backup/restore.hpp"
#include "db/connection.hpp"
#include "db/database_slot.hpp"
#include "db/key_store_constants.hpp"
#include "db/open_database.hpp"
#include "db/startup_open.hpp"
#include "db/statement.hpp"
#include "support/temp_dir.hpp"

namespace orvek::db::backup::testing {

namespace fs = std::filesystem;

// The build directory serves as the resource directory for every database open here and in both
// contexts.
inline const fs::path kResourceDir = ORVEK_BUILD_DIR;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, so tests
// compare contents before and after a step rather than checking for an error.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses lstat so that a dangling symlink still counts as present, where fs::exists would follow it
// and report false.
inline bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A directory that is missing or unreadable stops the loop and gives the names gathered so far,
// often none. Sorting lets tests compare against a fixed vector.
inline std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Lays out a profile, a temporary directory and a production root side by side under one TempDir.
// The contexts are built from these fields at each call, so a test may reassign production or temp
// first and the next context picks it up.
class Profile : public ::testing::Test {
 protected:
  // Only the directories are made; the database file appears when a test calls open_encrypted or
  // open_plaintext.
  void SetUp() override {
    fs::create_directories(config);
    fs::create_directories(caches);
    fs::create_directories(logs);
    fs::create_directories(temp);
  }

  // The encrypted flag set here is what backup_context reports as database_encrypted, so it has to
  // match the connection just placed in the slot.
  void open_encrypted() {
    auto opened = open_startup_database(config, database, kResourceDir);
    ASSERT_TRUE(opened.has_value()) << error_debug(opened.error());
    ASSERT_TRUE(opened->encrypted);
    slot.lock()->connection = std::move(opened->connection);
    encrypted = true;
  }

  void open_plaintext() {
    auto opened = open_plaintext_database(database, kResourceDir);
    ASSERT_TRUE(opened.has_value()) << error_debug(opened.error());
    slot.lock()->connection = std::move(*opened);
    encrypted = false;
  }

  // Goes through lock_database rather than the slot directly, so once the database is taken
  // offline this fails the test instead of running the SQL.
  void exec(const std::string& sql) {
    auto lock = lock_database(slot);
    ASSERT_TRUE(lock.has_value()) << error_debug(lock.error());
    ASSERT_TRUE(execute_batch(lock->connection(), sql).has_value()) << sqlite3_errmsg(lock->connection());
  }

  // Returns -1 when the lock or the query fails, after recording a failure, so a count comparison
  // fails rather than stopping the test.
  std::int64_t count(const std::string& table) {
    auto lock = lock_database(slot);
    if (!lock) {
      ADD_FAILURE() << error_debug(lock.error());
      return -1;
    }
    return query_integer(lock->connection(), "SELECT count(*) FROM " + table).value_or(-1);
  }

  // The id and message are pasted into the SQL text as they are, so neither may contain a single
  // quote.
  void add_conversation(const std::string& id, const std::string& message) {
    exec("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('" + id + "', 't', 1, 1);"
         "INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES ('m-" + id + "', '" + id +
         "', 'user', '" + message + "', 2);");
  }

  // The full-text row takes last_insert_rowid(), so it must follow the chunk insert in the same
  // batch to point at that chunk.
  void add_document_with_chunk() {
    exec("INSERT INTO documents (id, name, path, mime, created_at) VALUES ('d1', 'n', 'p', 'text/plain', 1);"
         "INSERT INTO chunks (document_id, ord, content) VALUES ('d1', 0, 'نص القطعة');"
         "INSERT INTO chunks_fts (rowid, content_norm) VALUES (last_insert_rowid(), 'نص');");
  }

  BackupContext backup_context() {
    return BackupContext{
        .slot = slot,
        .database_encrypted = encrypted.load(),
        .database_file = database,
        .key_file = key_file,
        .cache_dir = caches,
        .temp_dir = temp,
        .resource_dir = kResourceDir,
        .production_root = production,
    };
  }

  // busy always answers false and inject_fault is empty, so no job blocks the restore and no swap
  // step fails unless a test replaces them.
  RestoreContext restore_context() {
    return RestoreContext{
        .slot = slot,
        .database_encrypted = encrypted,
        .database_file = database,
        .config_dir = config,
        .cache_dir = caches,
        .temp_dir = temp,
        .resource_dir = kResourceDir,
        .production_root = production,
        .busy = [] { return false; },
        .inject_fault = {},
    };
  }

  // Uses EXPECT rather than ASSERT so the path is still returned when a SetUp calls this.
  fs::path make_backup(const std::string& passphrase = "pass phrase") {
    const fs::path archive = dir.path() / "out" / "b.obak";
    auto made = create_local_backup(backup_context(), archive, passphrase);
    EXPECT_TRUE(made.has_value()) << error_debug(made.error());
    return archive;
  }

  // Folds the log into the database file, so its bytes are the whole database.
  void checkpoint() { exec("PRAGMA wal_checkpoint(TRUNCATE);"); }

  test::TempDir dir;
  fs::path root = dir.path() / "profile";
  fs::path config = root / "config";
  fs::path caches = root / "caches";
  fs::path logs = root / "logs";
  fs::path database = root / "orvekchat.db";
  fs::path key_file = config / kKeyFileName;
  fs::path temp = dir.path() / "tmp";
  // Kept outside the profile root, so by default the profile under test is not the production one.
  ProductionRoot production = dir.path() / "data" / "com.orvekchat.app";
  DatabaseSlot slot;
  std::atomic<bool> encrypted{false};
};

}  // namespace orvek::db::backup::testing
