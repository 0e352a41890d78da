// What lies at the database path, judged by its first 16 bytes.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace orvek::db {

inline constexpr const char* kDatabaseFileName = "orvekchat.db";

enum class DatabaseFileState { kAbsent, kPlaintext, kEncrypted };

// No file, or an empty one: Absent. The 16-byte SQLite header: Plaintext. Anything else,
// a file of 1 to 15 bytes included: Encrypted. A file that exists but cannot be opened or
// read is an I/O error, never Absent, so nothing treats the user's data as missing.
Result<DatabaseFileState> probe_database_file(const std::filesystem::path& path);

}  // namespace orvek::db
