// The routines that open the database file: encrypted under a key, plaintext as it is, and
// the reopen of the shared slot after a restore. Every open ends by configuring the
// connection and running the migrations.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/database_key.hpp"
#include "db/database_slot.hpp"

namespace orvek::db {

inline constexpr std::string_view kDatabasePlaintextCode = "database_plaintext";
inline constexpr std::string_view kDatabasePlaintextMessage = "this database is not encrypted and was left unchanged";
inline constexpr std::string_view kDatabaseKeyCode = "database_key";
inline constexpr std::string_view kDatabaseEncryptedMessage =
    "this database is encrypted and was not opened without its key";
inline constexpr std::string_view kDatabaseEncryptionCode = "database_encryption";
inline constexpr std::string_view kDatabaseEncryptionMessage =
    "SQLCipher is not active, so the database was not opened";

// Registers sqlite-vec from the resource directory for every connection opened from now
// on, once per process; a failure only leaves the vector functions missing.
void register_vector_extension(const std::filesystem::path& resource_dir);

// Keys the connection with the raw 32 bytes (x'<64 hex digits>', not a pass phrase) and
// checks that SQLCipher answers. Every text made from the key is wiped.
Status apply_database_key(sqlite3* connection, const DatabaseKey& key);

// Write-ahead log, normal synchronisation, enforced foreign keys, a 5000 ms busy wait.
Status configure_connection(sqlite3* connection);

// database_key "the database could not be unlocked and was left unchanged (<error>)".
CommandError unlock_error(const CommandError& database_error);

// Opens (or, at an Absent path, creates) an encrypted database. A plaintext file is refused
// untouched. A file this call created is deleted again when the open fails; an existing
// file is never deleted.
Result<Connection> open_encrypted_database(const std::filesystem::path& path, const DatabaseKey& key,
                                           const std::filesystem::path& resource_dir);

// Opens a plaintext database without a key, so it stays plaintext; an encrypted file is
// refused. Nothing is deleted on failure.
Result<Connection> open_plaintext_database(const std::filesystem::path& path,
                                           const std::filesystem::path& resource_dir);

// mark_interrupted_imports on a shared database just opened; a failure is only logged.
void sweep_interrupted_imports(sqlite3* connection);

// Reopens the shared slot after a restore replaced the files, under the slot's mutex. The
// file must exist: a reopen never creates a database, so a failed restore cannot hide the
// user's data behind a fresh empty one. On success the new connection replaces the old and
// `restoring` is cleared; on failure the slot is left as it was, still restoring. Documents
// the archive holds at "processing" are swept before the connection is handed out.
Status open_database(DatabaseSlot& slot, const std::filesystem::path& path, const DatabaseKey* key);

}  // namespace orvek::db
