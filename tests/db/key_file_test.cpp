// Against the real Secret Service: scripts/run-tests gives every test run a private D-Bus
// session with an unlocked gnome-keyring.
#include "db/key_file.hpp"

#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "db/key_store_constants.hpp"
#include "db/secret_store.hpp"
#include "db_fixtures.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvek::db {
namespace {

namespace fs = std::filesystem;
using orvek::test::read_file;
using orvek::test::write_file;

std::string key_text(const DatabaseKey& key) {
  std::string out;
  append_hex(out, key.bytes());
  return out;
}

std::span<const unsigned char> sealed_part(const std::string& file) {
  return std::span(reinterpret_cast<const unsigned char*>(file.data()), file.size()).subspan(kKeyFileMagic.size());
}

class KeyFile : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path key_file = dir.path() / "config" / "db-key.dpapi";
};

TEST_F(KeyFile, AnAbsentDatabaseGetsANewKeyThatLoadsBackTheSame) {
  auto made = load_database_key(key_file, false);
  ASSERT_TRUE(made.has_value()) << made.error();
  const std::string file = read_file(key_file);
  EXPECT_EQ(file.substr(0, 9), "ORVEKKEY1");
  EXPECT_GE(file.size(), kKeyFileMinimumSize);
  // Sealed: the key's bytes appear nowhere in the file.
  const auto& bytes = made->bytes();
  EXPECT_EQ(file.find(std::string(bytes.begin(), bytes.end())), std::string::npos);
  // Written through a temporary name; nothing else is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file.parent_path()), fs::directory_iterator()), 1);

  for (bool database_exists : {true, false}) {  // an existing key file is reused either way
    auto loaded = load_database_key(key_file, database_exists);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(key_text(*loaded), key_text(*made));
  }
  EXPECT_EQ(read_file(key_file), file);
}

TEST_F(KeyFile, ALinkToTheKeyFileCounts) {
  const fs::path real = dir.path() / "real-key";
  auto made = load_database_key(real, false);
  ASSERT_TRUE(made.has_value()) << made.error();
  fs::create_directories(key_file.parent_path());
  fs::create_symlink(real, key_file);
  auto loaded = load_database_key(key_file, true);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(key_text(*loaded), key_text(*made));
}

TEST_F(KeyFile, BadKeyFilesAreRefusedAndLeftAlone) {
  fs::create_directories(key_file.parent_path());
  struct Case {
    const char* name;
    std::string content;
    std::string_view error;
  };
  const Case cases[] = {
      {"empty", "", kKeyFileCorrupt},
      {"40 bytes", "ORVEKKEY1" + std::string(31, 'x'), kKeyFileCorrupt},
      // 41 bytes pass the file check and reach the unsealing, which knows no such form.
      {"41 bytes", "ORVEKKEY1" + std::string(32, 'x'), kSealedKeyUnreadable},
      {"wrong magic", "ORVEKKEY2" + std::string(68, 'x'), kKeyFileCorrupt},
  };
  for (const Case& c : cases) {
    write_file(key_file, c.content);
    for (bool database_exists : {true, false}) {
      auto loaded = load_database_key(key_file, database_exists);
      ASSERT_FALSE(loaded.has_value()) << c.name;
      EXPECT_EQ(loaded.error(), c.error) << c.name;
      EXPECT_EQ(read_file(key_file), c.content) << c.name;
    }
  }
}

TEST_F(KeyFile, NoKeyFileForAnExistingDatabaseIsMissing) {
  auto loaded = load_database_key(key_file, true);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "the encryption key is missing, so the existing database was not opened or replaced");
  EXPECT_FALSE(fs::exists(key_file));
}

TEST_F(KeyFile, ADirectoryAtThePathIsNoKeyFile) {
  fs::create_directories(key_file);
  auto for_existing = load_database_key(key_file, true);
  ASSERT_FALSE(for_existing.has_value());
  EXPECT_EQ(for_existing.error(), kKeyMissing);
  // For a new database a key is made, but the directory is in the way of storing it.
  auto for_new = load_database_key(key_file, false);
  ASSERT_FALSE(for_new.has_value());
  EXPECT_TRUE(for_new.error().starts_with("could not write the encryption key: ")) << for_new.error();
  EXPECT_TRUE(fs::is_directory(key_file));
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(KeyFile, AKeyDirectoryThatCannotBeMadeIsReported) {
  write_file(dir.path() / "config", "a file where the directory belongs");
  auto made = load_database_key(key_file, false);
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(made.error().starts_with("could not create the key directory: ")) << made.error();
}

TEST_F(KeyFile, AMissingKeyringItemIsReportedAndTheFileKept) {
  ASSERT_TRUE(load_database_key(key_file, false).has_value());
  const std::string file = read_file(key_file);
  ASSERT_TRUE(forget_sealed_key(sealed_part(file)).has_value());
  auto loaded = load_database_key(key_file, true);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "the database key is not in the system keyring, so the database was not opened");
  EXPECT_EQ(read_file(key_file), file);
}

TEST_F(KeyFile, AChangedHeaderNoLongerUnseals) {
  ASSERT_TRUE(load_database_key(key_file, false).has_value());
  std::string file = read_file(key_file);
  file[9 + 1 + 16] ^= 0x01;  // a nonce byte: the item still matches, the tag does not
  write_file(key_file, file);
  auto loaded = load_database_key(key_file, true);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), kSealedKeyMismatch);
}

TEST_F(KeyFile, DeletingTheKeyFileRemovesItsKeyringItem) {
  ASSERT_TRUE(load_database_key(key_file, false).has_value());
  const std::string file = read_file(key_file);
  ASSERT_TRUE(delete_database_key_file(key_file).has_value());
  EXPECT_FALSE(fs::exists(key_file));
  write_file(key_file, file);  // a copy of the deleted file no longer opens
  auto loaded = load_database_key(key_file, true);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), kKeyringMissingItem);
  EXPECT_TRUE(delete_database_key_file(dir.path() / "nothing-here").has_value());
}

TEST_F(KeyFile, WithoutTheSecretServiceNothingIsSealedOrUnsealed) {
  // A fresh process that finds no session bus, as on a machine without a keyring running;
  // it must say so, not claim the key is missing from the keyring.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1);
        std::string sealed_form(77, '\x5a');
        sealed_form[0] = 1;
        auto unsealed = unseal_database_key(sealed_part("ORVEKKEY1" + sealed_form));
        auto key = new_database_key();
        auto sealed = seal_database_key(*key);
        auto stored = load_database_key(key_file, false);
        const bool ok = !unsealed && unsealed.error() == kKeyringUnavailableUnseal && !sealed &&
                        sealed.error() == kKeyringUnavailableSeal && !stored &&
                        stored.error() == kKeyringUnavailableSeal && !fs::exists(key_file);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvek::db
