/*
 * Opens connections in a fixed order: probe the file state, open, key when encrypted, prove the
 * key with a real read, then configure and migrate. The encrypted path deletes a file it created
 * itself when any step fails. The slot reopen requires an existing file and swaps the connection
 * in under the mutex only after every step has succeeded.
 */
#include "db/open_database.hpp"

#include <spdlog/spdlog.h>

#include <string>
#include <system_error>

#include "db/database_file.hpp"
#include "db/migrations.hpp"
#include "db/repo/document_repository.hpp"
#include "db/sqlite_vec.hpp"
#include "db/statement.hpp"

namespace orvek::db {

namespace {

constexpr std::string_view kKeyStatementPrefix = "PRAGMA key = \"x'";
constexpr std::string_view kKeyStatementSuffix = "'\";";

CommandError encryption_inactive() {
  return coded_error(kDatabaseEncryptionCode, std::string(kDatabaseEncryptionMessage));
}

// The proof that the key opens the file: a wrong key or a damaged file fails here.
Status prove_key(sqlite3* connection) {
  // Keying reads nothing by itself. This is the first read of the schema, so a wrong key or a
  // damaged file fails here rather than on first use.
  auto proof = query_single_row(connection, "SELECT count(*) FROM sqlite_master");
  if (!proof) {
    return std::unexpected(unlock_error(proof.error()));
  }
  return {};
}

Status finish_open(sqlite3* connection) {
  if (auto configured = configure_connection(connection); !configured) {
    return configured;
  }
  return run_migrations(connection);
}

}  // namespace

void sweep_interrupted_imports(sqlite3* connection) {
  if (auto swept = mark_interrupted_imports(connection); !swept) {
    spdlog::warn("documents left processing were not marked: {}", error_display(swept.error()));
  }
}

void register_vector_extension(const std::filesystem::path& resource_dir) {
  if (auto registered = register_sqlite_vec(resource_dir); !registered) {
    spdlog::warn("vector functions are unavailable: {}", error_display(registered.error()));
  }
}

Status apply_database_key(sqlite3* connection, const DatabaseKey& key) {
  // The capacity is exact, 16 + 64 + 3 = 83, so appending never reallocates and leaves no unwiped
  // copy of the key.
  SecretText statement(kKeyStatementPrefix.size() + 2 * kDatabaseKeySize + kKeyStatementSuffix.size());
  statement.text().append(kKeyStatementPrefix);
  append_hex(statement.text(), key.bytes());
  statement.text().append(kKeyStatementSuffix);
  if (sqlite3_exec(connection, statement.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error(connection));
  }
  auto version = query_single_row(connection, "PRAGMA cipher_version");
  if (!version || !version->has_value() || version->value().empty()) {
    return std::unexpected(encryption_inactive());
  }
  return {};
}

Status configure_connection(sqlite3* connection) {
  return execute_batch(connection,
                       "PRAGMA journal_mode = WAL;"
                       "PRAGMA synchronous = NORMAL;"
                       "PRAGMA foreign_keys = ON;"
                       "PRAGMA busy_timeout = 5000;");
}

CommandError unlock_error(const CommandError& database_error) {
  return coded_error(kDatabaseKeyCode, "the database could not be unlocked and was left unchanged (" +
                                           error_display(database_error) + ")");
}

Result<Connection> open_encrypted_database(const std::filesystem::path& path, const DatabaseKey& key,
                                           const std::filesystem::path& resource_dir) {
  auto state = probe_database_file(path);
  if (!state) {
    return std::unexpected(state.error());
  }
  if (*state == DatabaseFileState::kPlaintext) {
    return std::unexpected(coded_error(kDatabasePlaintextCode, std::string(kDatabasePlaintextMessage)));
  }
  register_vector_extension(resource_dir);
  auto connection = open_connection(path);
  if (!connection) {
    return connection;
  }
  Status opened = apply_database_key(connection->get(), key);
  if (opened) {
    opened = prove_key(connection->get());
  }
  if (opened) {
    opened = finish_open(connection->get());
  }
  if (!opened) {
    // The connection is closed before the remove, so no open handle holds the file being deleted.
    connection->reset();
    // Only a file that was Absent at the probe is removed; a wrong key on an existing file leaves
    // that file in place.
    if (*state == DatabaseFileState::kAbsent) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
    return std::unexpected(opened.error());
  }
  return connection;
}

Result<Connection> open_plaintext_database(const std::filesystem::path& path,
                                           const std::filesystem::path& resource_dir) {
  auto state = probe_database_file(path);
  if (!state) {
    return std::unexpected(state.error());
  }
  if (*state == DatabaseFileState::kEncrypted) {
    return std::unexpected(coded_error(kDatabaseKeyCode, std::string(kDatabaseEncryptedMessage)));
  }
  register_vector_extension(resource_dir);
  auto connection = open_connection(path);
  if (!connection) {
    return connection;
  }
  // No key is applied, so an Absent path becomes a new plaintext file.
  if (auto opened = finish_open(connection->get()); !opened) {
    return std::unexpected(opened.error());  // the connection closes on the way out
  }
  return connection;
}

Status open_database(DatabaseSlot& slot, const std::filesystem::path& path, const DatabaseKey* key) {
  // lock_database_slot ignores the restoring flag, which a restore leaves set until this call
  // clears it.
  auto lock = lock_database_slot(slot);
  if (!lock) {
    return std::unexpected(lock.error());
  }
  auto connection = open_connection(path, OpenMode::kExistingOnly);
  if (!connection) {
    return std::unexpected(connection.error());
  }
  // A null key reopens a plaintext database; prove_key still runs in both cases.
  if (key != nullptr) {
    if (auto keyed = apply_database_key(connection->get(), *key); !keyed) {
      return keyed;
    }
  }
  if (auto proven = prove_key(connection->get()); !proven) {
    return proven;
  }
  if (auto opened = finish_open(connection->get()); !opened) {
    return opened;
  }
  // The sweep runs on the new connection before the swap, while no repository can reach it.
  sweep_interrupted_imports(connection->get());
  SlotContents& contents = lock->contents();
  contents.connection = std::move(*connection);  // the old connection closes here
  contents.restoring = false;
  return {};
}

}  // namespace orvek::db
