/*
 * Tests DatabaseSlot locking over an in-memory SQLite connection. lock_database hands out the
 * connection unless the slot is marked restoring, in which case it answers database_busy and
 * releases the lock. lock_database_slot gives the slot's contents whatever that flag says. An
 * exception thrown while a lock is held poisons the slot, and both lock functions fail from then
 * on.
 */
#include "db/database_slot.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace orvek::db {
namespace {

// ":memory:" gives each connection its own fresh database, so the tests share no state.
Connection memory_connection() {
  auto connection = open_connection(":memory:");
  EXPECT_TRUE(connection.has_value());
  return std::move(*connection);
}

TEST(DatabaseSlot, LockHandsOutTheConnection) {
  DatabaseSlot slot(SlotContents{memory_connection(), false});
  auto lock = lock_database(slot);
  ASSERT_TRUE(lock.has_value()) << error_debug(lock.error());
  EXPECT_TRUE(execute_batch(lock->connection(), "CREATE TABLE t(x);").has_value());
}

TEST(DatabaseSlot, RestoringAnswersDatabaseBusyAndReleasesTheLock) {
  DatabaseSlot slot(SlotContents{memory_connection(), true});
  for (int attempt = 0; attempt < 2; ++attempt) {  // a second try would block if the first kept the lock
    auto lock = lock_database(slot);
    ASSERT_FALSE(lock.has_value());
    EXPECT_TRUE(has_code(lock.error(), "database_busy"));
    EXPECT_EQ(error_display(lock.error()), "database_busy: the database is being restored");
  }
  auto held = lock_database_slot(slot);
  ASSERT_TRUE(held.has_value());
  // The slot lock gives write access to the contents, and here it clears the restoring flag.
  held->contents().restoring = false;
}

TEST(DatabaseSlot, FailureWhileHoldingPoisonsEveryLaterAccess) {
  DatabaseSlot slot(SlotContents{memory_connection(), false});
  try {
    auto lock = lock_database(slot);
    ASSERT_TRUE(lock.has_value());
    // Leaving the block by an exception while the lock is held is the failure that poisons the
    // slot.
    throw std::runtime_error("abandoned midway");
  } catch (const std::runtime_error&) {
  }
  // Both lock functions are taken as function pointers so that the same checks run against each.
  for (auto take : {&lock_database, &lock_database_slot}) {
    auto lock = take(slot);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(error_code(lock.error()), "error");
    EXPECT_EQ(error_display(lock.error()), "database lock poisoned");
  }
}

}  // namespace
}  // namespace orvek::db
