/*
 * Tests settings storage through two readers. read_setting returns the table's value or nothing.
 * read_setting_locked goes through the slot, applies per-key defaults, and answers with defaults
 * while the slot is restoring. store_setting keeps one row per key, and the last write wins. A
 * stored empty string still counts as present. The catalogUrl value is trimmed, and the built-in
 * address turns into an empty string. While restoring, writes fail with database_busy, but
 * normalising still returns its result.
 */
#include "db/repo/settings_repository.hpp"

#include <gtest/gtest.h>

#include "../db_fixtures.hpp"
#include "repo_fixture.hpp"

namespace orvek::db {
namespace {

using test_fixtures::integer;

class Settings : public test_fixtures::RepositoryTest {};

// The built-in catalogue address, which the repository reads back as an empty string, the same as
// having no custom address.
const std::string kBuiltin = "https://raw.githubusercontent.com/orvekchat/orvekchat/main/catalog/models.json";

TEST_F(Settings, ReadsWhatWasWrittenAndNothingElse) {
  auto absent = read_setting(db(), "theme");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());

  ASSERT_TRUE(store_setting(*slot, "theme", "dark").has_value());
  ASSERT_TRUE(store_setting(*slot, "theme", "light").has_value());
  ASSERT_TRUE(store_setting(*slot, "activeModel", "").has_value());
  EXPECT_EQ(read_setting(db(), "theme")->value(), "light");
  EXPECT_EQ(integer(db(), "SELECT count(*) FROM settings WHERE key = 'theme'"), 1);
  auto empty = read_setting(db(), "activeModel");
  ASSERT_TRUE(empty->has_value());
  EXPECT_EQ(**empty, "");
}

// Any key without its own default, such as "anything", falls back to an empty string.
TEST_F(Settings, LockedReaderAppliesDefaults) {
  const std::pair<const char*, const char*> defaults[] = {
      {"language", "ar"},     {"theme", "system"}, {"contextSize", "4096"}, {"threads", "0"},
      {"onboarded", "false"}, {"ragTopK", "4"},    {"activeModel", ""},     {"embeddingModel", ""},
      {"catalogUrl", ""},     {"anything", ""},
  };
  for (const auto& [key, value] : defaults) {
    EXPECT_EQ(read_setting_locked(*slot, key), value) << key;
  }
  // Reading defaults writes nothing to the table.
  EXPECT_EQ(integer(db(), "SELECT count(*) FROM settings"), 0);
  ASSERT_TRUE(store_setting(*slot, "ragTopK", "7").has_value());
  EXPECT_EQ(read_setting_locked(*slot, "ragTopK"), "7");
  // While restoring, the stored 7 is ignored and the default 4 comes back.
  set_restoring(true);
  EXPECT_EQ(read_setting_locked(*slot, "ragTopK"), "4");
}

TEST_F(Settings, CatalogueAddressIsNormalisedAndStoredBackOnRead) {
  struct Case {
    std::string stored;
    std::string read;
  };
  const Case cases[] = {
      {"  https://example.test/c.json \t", "https://example.test/c.json"},
      {kBuiltin, ""},
      {" " + kBuiltin + "\n", ""},
      {"https://example.test/c.json", "https://example.test/c.json"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store_setting(*slot, "catalogUrl", c.stored).has_value());
    EXPECT_EQ(read_setting_locked(*slot, "catalogUrl"), c.read) << c.stored;
    // The raw table read runs after the locked read and must already see the normalised text.
    EXPECT_EQ(read_setting(db(), "catalogUrl")->value(), c.read) << c.stored;
  }
}

TEST_F(Settings, DuringARestoreStoresAreBusyButNormalisingStillAnswers) {
  set_restoring(true);
  auto stored = store_setting(*slot, "theme", "dark");
  ASSERT_FALSE(stored.has_value());
  EXPECT_TRUE(has_code(stored.error(), "database_busy"));
  auto backup = record_last_backup(*slot, "1700000000000");
  ASSERT_FALSE(backup.has_value());
  EXPECT_TRUE(has_code(backup.error(), "database_busy"));
  // Normalising still answers while the slot is busy. The check after the restore ends shows that
  // nothing was written.
  EXPECT_EQ(save_catalog_url(*slot, " " + kBuiltin), "");
  set_restoring(false);
  EXPECT_FALSE(read_setting(db(), "catalogUrl")->has_value());
  // The timestamp text is stored unchanged under the key "lastBackupAt".
  ASSERT_TRUE(record_last_backup(*slot, "1700000000000").has_value());
  EXPECT_EQ(read_setting(db(), "lastBackupAt")->value(), "1700000000000");
}

}  // namespace
}  // namespace orvek::db
