/*
 * Reads and writes key-value text pairs in the settings table, falling back to a fixed list of
 * defaults. The two connection-level functions expect the caller to hold the database lock, while
 * store_setting and read_setting_locked take it through lock_database. The catalogue address is
 * normalised on every locked read, and save_catalog_url may write the result back, which is why
 * the read releases the lock first.
 */
#include "db/repo/settings_repository.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"
#include "db/statement.hpp"

#ifndef ORVEK_BUILTIN_CATALOG_URL
#error "ORVEK_BUILTIN_CATALOG_URL must be defined by the build"
#endif

namespace orvek::db {

namespace {

// Searched by setting_default with a linear scan; catalogUrl defaults to the empty text, the same
// value save_catalog_url gives for the built-in address.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kDefaults = {{
    {"language", "ar"},
    {"theme", "system"},
    {"activeModel", ""},
    {"embeddingModel", ""},
    {"contextSize", "4096"},
    {"threads", "0"},
    {"catalogUrl", ""},
    {"onboarded", "false"},
    {"ragTopK", "4"},
}};

}  // namespace

std::string_view builtin_catalog_url() { return ORVEK_BUILTIN_CATALOG_URL; }

std::string_view setting_default(std::string_view key) {
  for (const auto& [name, value] : kDefaults) {
    if (name == key) {
      return value;
    }
  }
  return "";
}

Result<std::optional<std::string>> read_setting(sqlite3* connection, std::string_view key) {
  auto statement = Statement::prepare(connection, "SELECT value FROM settings WHERE key = ?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_text(1, key); !bound) return std::unexpected(bound.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  // No row means the key was never written, which stays distinct from a stored empty text.
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(statement->column_text(0));
}

Status upsert_setting(sqlite3* connection, std::string_view key, std::string_view value) {
  // ON CONFLICT(key) needs a unique constraint on key in the table's schema.
  auto statement = Statement::prepare(connection,
                                      "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!statement) return std::unexpected(statement.error());
  // Each step runs only while the previous one succeeded, so the first error is the one returned.
  Status done = statement->bind_text(1, key);
  if (done) done = statement->bind_text(2, value);
  if (done) done = statement->run();
  return done;
}

Status store_setting(DatabaseSlot& slot, std::string_view key, std::string_view value) {
  auto lock = lock_database(slot);
  if (!lock) return std::unexpected(lock.error());
  return upsert_setting(lock->connection(), key, value);
}

Status record_last_backup(DatabaseSlot& slot, std::string_view value) {
  return store_setting(slot, kLastBackupAtKey, value);
}

std::string save_catalog_url(DatabaseSlot& slot, std::string_view stored) {
  std::string_view normalised = trim_unicode_whitespace(stored);
  // Example: the built-in address with spaces around it trims to the address, becomes empty,
  // differs from the stored text, and so the empty text is written back.
  if (normalised == builtin_catalog_url()) {
    normalised = {};
  }
  if (normalised != stored) {
    (void)store_setting(slot, kCatalogUrlKey, normalised);
  }
  return std::string(normalised);
}

std::string read_setting_locked(DatabaseSlot& slot, std::string_view key) {
  std::string value(setting_default(key));
  {
    auto lock = lock_database(slot);
    if (lock) {
      if (auto stored = read_setting(lock->connection(), key); stored && stored->has_value()) {
        value = std::move(**stored);
      }
    }
  }  // save_catalog_url takes the lock itself
  if (key == kCatalogUrlKey) {
    return save_catalog_url(slot, value);
  }
  return value;
}

}  // namespace orvek::db
