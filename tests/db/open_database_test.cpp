// The open routines and the start-up sequence against real database files; the keyed
// start-up cases use the real Secret Service of the test session.
#include "db/open_database.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "db/database_file.hpp"
#include "db/key_file.hpp"
#include "db/key_store_constants.hpp"
#include "db/secret_store.hpp"
#include "db/startup_open.hpp"
#include "db_fixtures.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvek::db {
namespace {

namespace fs = std::filesystem;
using test_fixtures::exec;
using test_fixtures::integer;
using orvek::test::read_file;
using test_fixtures::text;
using orvek::test::write_file;

// Passed as the resource directory to every open. The vec_distance_cosine check in the first test
// shows the opened connection has the vector functions.
const fs::path kResourceDir = ORVEK_BUILD_DIR;

// The wrong-key cases rely on two calls returning different keys.
DatabaseKey fresh_key() {
  auto key = new_database_key();
  EXPECT_TRUE(key.has_value());
  return std::move(*key);
}

class OpenDatabase : public ::testing::Test {
 protected:
  // Closes the connection so that the file holds everything (the log is folded back in).
  void make_encrypted(const DatabaseKey& key) {
    auto connection = open_encrypted_database(database, key, kResourceDir);
    ASSERT_TRUE(connection.has_value()) << error_debug(connection.error());
    exec(connection->get(), "INSERT INTO settings VALUES ('theme', 'dark');");
  }

  // dir is declared first, so it exists when database and config are built from its path. config
  // is not created here; the start-up cases show which calls create it.
  test::TempDir dir;
  fs::path database = dir.path() / "orvekchat.db";
  fs::path config = dir.path() / "config";
};

// An encrypted file must not begin with the 15-byte plaintext SQLite header. The plain open
// refuses it with database_key. A raw connection still opens, because SQLite reads the file only
// at the first query, but that query fails.
TEST_F(OpenDatabase, AnEncryptedDatabaseIsUnreadableWithoutItsKey) {
  const auto key = fresh_key();
  make_encrypted(key);
  EXPECT_NE(read_file(database).substr(0, 15), "SQLite format 3");
  EXPECT_EQ(*probe_database_file(database), DatabaseFileState::kEncrypted);

  auto plain = open_plaintext_database(database, kResourceDir);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(error_display(plain.error()), "database_key: this database is encrypted and was not opened without its key");
  auto raw = open_connection(database);
  ASSERT_TRUE(raw.has_value());
  EXPECT_FALSE(query_single_row(raw->get(), "SELECT value FROM settings").has_value());

  auto reopened = open_encrypted_database(database, key, kResourceDir);
  ASSERT_TRUE(reopened.has_value()) << error_debug(reopened.error());
  EXPECT_EQ(text(reopened->get(), "SELECT value FROM settings WHERE key = 'theme'"), "dark");
  // The keyed open applies WAL journaling, foreign keys, a 5000 ms busy timeout and synchronous 1,
  // which is NORMAL.
  EXPECT_EQ(text(reopened->get(), "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(integer(reopened->get(), "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(integer(reopened->get(), "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(integer(reopened->get(), "PRAGMA synchronous"), 1);
  EXPECT_EQ(text(reopened->get(), "SELECT vec_distance_cosine('[1,0]', '[1,0]')"), "0.0");
}

// A failed unlock must not write: the bytes match the earlier copy and no -wal file is left beside
// the database.
TEST_F(OpenDatabase, AWrongKeyLeavesTheFileByteForByteUnchanged) {
  make_encrypted(fresh_key());
  const std::string before = read_file(database);
  auto opened = open_encrypted_database(database, fresh_key(), kResourceDir);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(has_code(opened.error(), "database_key"));
  EXPECT_EQ(error_display(opened.error()),
            "database_key: the database could not be unlocked and was left unchanged (database: file is not a database)");
  EXPECT_EQ(read_file(database), before);
  EXPECT_FALSE(fs::exists(dir.path() / "orvekchat.db-wal"));
}

// The block closes the plaintext connection before the file is read, so before holds the finished
// file. A keyed open then fails with database_plaintext and writes nothing.
TEST_F(OpenDatabase, APlaintextFileIsNotEncryptedBehindTheUsersBack) {
  {
    auto plain = open_plaintext_database(database, kResourceDir);
    ASSERT_TRUE(plain.has_value());
  }
  const std::string before = read_file(database);
  auto opened = open_encrypted_database(database, fresh_key(), kResourceDir);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(error_display(opened.error()), "database_plaintext: this database is not encrypted and was left unchanged");
  EXPECT_EQ(read_file(database), before);
}

// A zero-length file counts as no database, so the keyed open builds a new encrypted one in its
// place.
TEST_F(OpenDatabase, AnEmptyFileBecomesANewEncryptedDatabase) {
  write_file(database, "");
  make_encrypted(fresh_key());
  EXPECT_EQ(*probe_database_file(database), DatabaseFileState::kEncrypted);
}

// The empty file counts as created by this open, so when the key check fails the open removes it
// rather than leave an empty or half-made database behind.
TEST_F(OpenDatabase, AFileThisOpenCreatedIsDeletedWhenTheOpenFails) {
  write_file(database, "");
  // Another connection holds the empty file locked, so the proof of the key cannot read it.
  auto holder = open_connection(database);
  ASSERT_TRUE(holder.has_value());
  exec(holder->get(), "BEGIN EXCLUSIVE;");
  auto opened = open_encrypted_database(database, fresh_key(), kResourceDir);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(has_code(opened.error(), "database_key")) << error_debug(opened.error());
  EXPECT_FALSE(fs::exists(database));
}

TEST_F(OpenDatabase, ADamagedShortFileIsRefusedAndKept) {
  write_file(database, "garbage");  // 1 to 15 bytes: Encrypted, not Absent
  // A few bytes of non-SQLite data look like an encrypted file with a wrong key, so the open fails
  // and the file is kept.
  auto opened = open_encrypted_database(database, fresh_key(), kResourceDir);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(has_code(opened.error(), "database_key"));
  EXPECT_EQ(read_file(database), "garbage");
}

// The slot starts with an in-memory connection and its restoring flag set, so lock_database
// refuses it. open_database swaps in the keyed file and clears the flag, after which the lock
// reads the row make_encrypted wrote.
TEST_F(OpenDatabase, ReopenAfterRestoreReplacesTheConnectionAndClearsRestoring) {
  const auto key = fresh_key();
  make_encrypted(key);
  auto memory = open_connection(":memory:");
  ASSERT_TRUE(memory.has_value());
  DatabaseSlot slot(SlotContents{std::move(*memory), true});
  ASSERT_FALSE(lock_database(slot).has_value());

  ASSERT_TRUE(open_database(slot, database, &key).has_value());
  auto lock = lock_database(slot);
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(text(lock->connection(), "SELECT value FROM settings WHERE key = 'theme'"), "dark");
}

// While restoring, each failed open leaves the slot as it was. A missing file gives "db" and is
// not created; a wrong key gives database_key and leaves the bytes alone.
TEST_F(OpenDatabase, AFailedReopenKeepsTheSlotOfflineAndCreatesNothing) {
  const auto key = fresh_key();
  auto memory = open_connection(":memory:");
  ASSERT_TRUE(memory.has_value());
  // The raw pointer is taken before the move, to check later that the slot still holds this same
  // connection.
  sqlite3* offline = memory->get();
  DatabaseSlot slot(SlotContents{std::move(*memory), true});

  // A missing file stays missing: no fresh empty database takes its place.
  auto missing = open_database(slot, database, &key);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(error_code(missing.error()), "db");
  EXPECT_FALSE(fs::exists(database));

  make_encrypted(fresh_key());
  const std::string before = read_file(database);
  auto wrong = open_database(slot, database, &key);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(has_code(wrong.error(), "database_key"));
  EXPECT_EQ(read_file(database), before);

  // lock_database still refuses because the flag stays set, while lock_database_slot succeeds and
  // hands back the original in-memory connection.
  auto lock = lock_database(slot);
  ASSERT_FALSE(lock.has_value());
  EXPECT_TRUE(has_code(lock.error(), "database_busy"));
  auto held = lock_database_slot(slot);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->connection(), offline);
}

// The first start finds no database, writes db-key.dpapi under config and creates an encrypted,
// migrated database. Closing the block lets the second start read the file, and it must reuse the
// same key to see 'en'.
TEST_F(OpenDatabase, StartUpCreatesAnEncryptedDatabaseAndReusesItsKey) {
  {
    auto started = open_startup_database(config, database, kResourceDir);
    ASSERT_TRUE(started.has_value()) << error_debug(started.error());
    EXPECT_TRUE(started->encrypted);
    EXPECT_EQ(integer(started->connection.get(), "SELECT count(*) FROM assistants"), 5);
    exec(started->connection.get(), "INSERT INTO settings VALUES ('language', 'en');");
  }
  EXPECT_TRUE(fs::is_regular_file(config / "db-key.dpapi"));
  EXPECT_NE(read_file(database).substr(0, 15), "SQLite format 3");
  auto again = open_startup_database(config, database, kResourceDir);
  ASSERT_TRUE(again.has_value()) << error_debug(again.error());
  EXPECT_TRUE(again->encrypted);
  EXPECT_EQ(text(again->connection.get(), "SELECT value FROM settings WHERE key = 'language'"), "en");
}

TEST_F(OpenDatabase, StartUpReusesAKeyFileLeftFromAnEarlierStart) {
  // load_database_key creates the missing key file and its directory. Start-up must then use that
  // key and leave the file's bytes unchanged.
  ASSERT_TRUE(load_database_key(config / "db-key.dpapi", false).has_value());
  const std::string key_file = read_file(config / "db-key.dpapi");
  auto started = open_startup_database(config, database, kResourceDir);
  ASSERT_TRUE(started.has_value()) << error_debug(started.error());
  EXPECT_EQ(read_file(config / "db-key.dpapi"), key_file);
}

TEST_F(OpenDatabase, StartUpWithoutItsKeyDeletesNothing) {
  {
    auto started = open_startup_database(config, database, kResourceDir);
    ASSERT_TRUE(started.has_value()) << error_debug(started.error());
  }
  const std::string before = read_file(database);
  const std::string key_file = read_file(config / "db-key.dpapi");

  // The keyring item is gone: the start fails with its text and both files stay.
  ASSERT_TRUE(forget_sealed_key(std::span(reinterpret_cast<const unsigned char*>(key_file.data()), key_file.size())
                                    .subspan(kKeyFileMagic.size()))
                  .has_value());
  auto no_item = open_startup_database(config, database, kResourceDir);
  ASSERT_FALSE(no_item.has_value());
  EXPECT_EQ(error_display(no_item.error()),
            "the database key is not in the system keyring, so the database was not opened");
  EXPECT_EQ(read_file(database), before);
  EXPECT_EQ(read_file(config / "db-key.dpapi"), key_file);

  // No key file at all: the database is neither opened nor replaced.
  fs::remove(config / "db-key.dpapi");
  auto no_file = open_startup_database(config, database, kResourceDir);
  ASSERT_FALSE(no_file.has_value());
  EXPECT_EQ(error_display(no_file.error()),
            "the encryption key is missing, so the existing database was not opened or replaced");
  EXPECT_EQ(read_file(database), before);
  EXPECT_FALSE(fs::exists(config / "db-key.dpapi"));
}

// Ten bytes probe as encrypted, so with no key file start-up stops with kKeyMissing instead of
// treating the file as new.
TEST_F(OpenDatabase, StartUpRefusesAShortFileWithoutAKey) {
  write_file(database, "0123456789");
  auto started = open_startup_database(config, database, kResourceDir);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(error_display(started.error()), std::string(kKeyMissing));
  EXPECT_EQ(read_file(database), "0123456789");
}

// A directory at the database path fails with "io" before config is created, so the database probe
// comes before any key is made.
TEST_F(OpenDatabase, StartUpStopsAtADatabasePathItCannotRead) {
  fs::create_directory(database);
  auto started = open_startup_database(config, database, kResourceDir);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(error_code(started.error()), "io");
  EXPECT_TRUE(fs::is_directory(database));
  EXPECT_FALSE(fs::exists(config));
}

// A regular file where the config directory should be fails with "io" before any database file is
// written.
TEST_F(OpenDatabase, AStartInAnUnmakeableConfigDirectoryFailsWithTheSystemError) {
  write_file(config, "not a directory");
  auto started = open_startup_database(config, database, kResourceDir);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(error_code(started.error()), "io");
  EXPECT_FALSE(fs::exists(database));
}

// Builds a plaintext file with the sqlite3 tool through the shell. Its user_version starts at 0,
// so start-up keeps the file unencrypted, makes no key file, and still migrates it to version 4
// with the five presets.
TEST_F(OpenDatabase, APlaintextDatabaseFromTheSqliteToolOpensUnencryptedAndMigrates) {
  const std::string command = "sqlite3 '" + database.string() +
                              "' \"CREATE TABLE note(t TEXT); INSERT INTO note VALUES ('kept');\"";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto started = open_startup_database(config, database, kResourceDir);
  ASSERT_TRUE(started.has_value()) << error_debug(started.error());
  EXPECT_FALSE(started->encrypted);
  sqlite3* db = started->connection.get();
  EXPECT_EQ(integer(db, "PRAGMA user_version"), 4);
  EXPECT_EQ(integer(db, "SELECT count(*) FROM assistants WHERE is_preset = 1"), 5);
  EXPECT_EQ(text(db, "SELECT t FROM note"), "kept");
  started->connection.reset();
  // The length argument keeps the trailing NUL, so all 16 header bytes are compared. The
  // connection is reset first so the file is complete.
  EXPECT_EQ(read_file(database).substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_FALSE(fs::exists(config / "db-key.dpapi"));
}

}  // namespace
}  // namespace orvek::db
