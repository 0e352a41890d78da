/*
 * Opens database files with the flags every connection shares, and turns library failures into the
 * database error, taking the extended code and the message from the handle.
 */
#include "db/connection.hpp"

namespace orvek::db {

Result<Connection> open_connection(const std::filesystem::path& path, OpenMode mode) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (mode == OpenMode::kCreateIfMissing) {
    flags |= SQLITE_OPEN_CREATE;
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // The library hands back a handle even when the open fails; it carries the message.
  Connection connection(raw);
  if (rc != SQLITE_OK) {
    // With no handle to ask, the generic text for the code is the only message available.
    if (connection == nullptr) {
      return std::unexpected(db_error(rc, sqlite3_errstr(rc)));
    }
    return std::unexpected(last_error(connection.get()));
  }
  return connection;
}

CommandError last_error(sqlite3* handle) {
  return db_error(sqlite3_extended_errcode(handle), sqlite3_errmsg(handle));
}

Status execute_batch(sqlite3* handle, const std::string& sql) {
  // sqlite3_exec stops at the first failing statement; the message is read back from the handle.
  if (sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error(handle));
  }
  return {};
}

}  // namespace orvek::db
