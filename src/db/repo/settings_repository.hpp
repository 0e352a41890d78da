// Settings: text pairs in the table `settings`. Defaults are applied by the readers and
// never stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core/error.hpp"
#include "db/database_slot.hpp"

namespace orvek::db {

inline constexpr std::string_view kLastBackupAtKey = "lastBackupAt";
inline constexpr std::string_view kCatalogUrlKey = "catalogUrl";

// The address of the built-in catalogue; a stored catalogUrl equal to it means "none".
std::string_view builtin_catalog_url();

// The default a reader applies when the key has no stored value ("" for unknown keys).
std::string_view setting_default(std::string_view key);

// The stored value, or none when the key was never written. The caller holds the lock.
Result<std::optional<std::string>> read_setting(sqlite3* connection, std::string_view key);
// Inserts the pair or replaces the value of an existing key. The caller holds the lock.
Status upsert_setting(sqlite3* connection, std::string_view key, std::string_view value);

// lock_database, then upsert_setting.
Status store_setting(DatabaseSlot& slot, std::string_view key, std::string_view value);
// Stores the time of the last backup (Unix milliseconds as decimal text).
Status record_last_backup(DatabaseSlot& slot, std::string_view value);

// Trims a stored catalogue address and turns the built-in address into the empty text;
// stores the result back when it differs. Takes the lock itself (callers must not hold
// it); a failing store is dropped, and the normalised text is returned in every case.
std::string save_catalog_url(DatabaseSlot& slot, std::string_view stored);

// Never fails: the stored value under the lock, or the key's default when the lock is
// poisoned, a restore runs, the read fails or nothing is stored. catalogUrl passes through
// save_catalog_url.
std::string read_setting_locked(DatabaseSlot& slot, std::string_view key);

}  // namespace orvek::db
