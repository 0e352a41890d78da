// The one kind of database handle the program holds: an owned SQLCipher connection, closed
// when it goes out of scope, and the few calls every open routine and repository shares.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace orvek::db {

struct ConnectionCloser {
  // close_v2 defers the close until any statement still alive is finalised.
  void operator()(sqlite3* handle) const noexcept { sqlite3_close_v2(handle); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

enum class OpenMode {
  kCreateIfMissing,  // a new file becomes a new, empty database
  kExistingOnly,     // a missing file is an error; used where creating one would hide data
};

// Opens the file for reading and writing, with URI names allowed and the library's own
// per-connection mutex off: the database slot's mutex serialises every use.
Result<Connection> open_connection(const std::filesystem::path& path,
                                   OpenMode mode = OpenMode::kCreateIfMissing);

// The connection's last error as the database error (code "db").
CommandError last_error(sqlite3* handle);

// Runs a text of one or more statements, discarding any rows.
Status execute_batch(sqlite3* handle, const std::string& sql);

}  // namespace orvek::db
