// The shared database slot of AppState: the process's one connection and the restoring
// flag, behind one poisonable mutex. Every repository access goes through lock_database.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/guarded.hpp"
#include "db/connection.hpp"

namespace orvek::db {

inline constexpr std::string_view kDatabaseLockPoisoned = "database lock poisoned";
inline constexpr std::string_view kDatabaseBusyCode = "database_busy";
inline constexpr std::string_view kDatabaseBusyMessage = "the database is being restored";

struct SlotContents {
  Connection connection;
  // Set while a restore has the database offline; read and written only under the mutex.
  bool restoring = false;
};

using DatabaseSlot = Guarded<SlotContents>;

// A held slot. The connection is usable until the lock is dropped.
class DatabaseLock {
 public:
  explicit DatabaseLock(DatabaseSlot::Guard guard) : guard_(std::move(guard)) {}

  sqlite3* connection() const { return guard_->connection.get(); }
  SlotContents& contents() const { return *guard_; }

 private:
  DatabaseSlot::Guard guard_;
};

// The access rule of every repository entry point: a poisoned mutex answers "database lock
// poisoned"; a set restoring flag releases the lock and answers database_busy.
Result<DatabaseLock> lock_database(DatabaseSlot& slot);

// Takes the mutex without looking at the restoring flag, for the restore itself and the
// reopen after it; only a poisoned mutex is refused.
Result<DatabaseLock> lock_database_slot(DatabaseSlot& slot);

}  // namespace orvek::db
