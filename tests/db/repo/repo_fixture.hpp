// A migrated database file in a temporary directory, behind a real slot.
#pragma once

#include <gtest/gtest.h>

#include "db/database_slot.hpp"
#include "db/open_database.hpp"
#include "support/temp_dir.hpp"

namespace orvek::db::test_fixtures {

class RepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = open_plaintext_database(dir.path() / "orvekchat.db", ORVEK_BUILD_DIR);
    ASSERT_TRUE(connection.has_value()) << error_debug(connection.error());
    slot = std::make_unique<DatabaseSlot>(SlotContents{std::move(*connection), false});
  }
  sqlite3* db() {
    auto lock = lock_database_slot(*slot);
    return lock->connection();  // tests run on one thread; the raw handle outlives the guard
  }
  void set_restoring(bool restoring) { lock_database_slot(*slot)->contents().restoring = restoring; }

  test::TempDir dir;
  std::unique_ptr<DatabaseSlot> slot;
};

}  // namespace orvek::db::test_fixtures
