/*
 * Both entry points take the same mutex. lock_database adds the restoring check on top, and on a
 * busy answer the guard is dropped as the unused lock leaves scope.
 */
#include "db/database_slot.hpp"

#include <string>

namespace orvek::db {

Result<DatabaseLock> lock_database_slot(DatabaseSlot& slot) {
  auto guard = slot.lock();
  if (guard.poisoned()) {
    return std::unexpected(message_error(std::string(kDatabaseLockPoisoned)));
  }
  return DatabaseLock(std::move(guard));
}

Result<DatabaseLock> lock_database(DatabaseSlot& slot) {
  auto lock = lock_database_slot(slot);
  if (lock && lock->contents().restoring) {
    return std::unexpected(coded_error(kDatabaseBusyCode, std::string(kDatabaseBusyMessage)));
  }
  return lock;
}

}  // namespace orvek::db
