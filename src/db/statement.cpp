/*
 * Wraps SQLite's prepare, bind, step, reset and column calls so that each failure comes back as
 * the connection's last error. A Statement keeps the raw connection for those error lookups and
 * owns its sqlite3_stmt, which is finalised on destruction. query_single_row and query_integer
 * each prepare a one-off statement, step once and read column 0.
 */
#include "db/statement.hpp"

#include "db/connection.hpp"

namespace orvek::db {

Result<Statement> Statement::prepare(sqlite3* connection, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The explicit length means sql need not be null-terminated, and with no tail pointer any text
  // after the first statement is ignored.
  if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error(connection));
  }
  return Statement(connection, stmt);
}

Status Statement::check(int rc) const {
  if (rc != SQLITE_OK) {
    return std::unexpected(last_error(connection_));
  }
  return {};
}

Status Statement::bind_text(int index, std::string_view text) {
  // An empty view may carry a null pointer, which SQLite would bind as NULL, not as ''.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call.
  return check(sqlite3_bind_text64(stmt_.get(), index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_int(int index, std::int64_t value) {
  return check(sqlite3_bind_int64(stmt_.get(), index, value));
}

Status Statement::bind_double(int index, double value) {
  return check(sqlite3_bind_double(stmt_.get(), index, value));
}

Status Statement::bind_blob(int index, std::span<const unsigned char> bytes) {
  // A zero-length blob is still a blob, not NULL: give SQLite a valid pointer.
  static const unsigned char kEmpty = 0;
  return check(sqlite3_bind_blob64(stmt_.get(), index, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(),
                                   SQLITE_TRANSIENT));
}

Status Statement::bind_null(int index) { return check(sqlite3_bind_null(stmt_.get(), index)); }

Status Statement::bind_optional_text(int index, const std::optional<std::string>& text) {
  return text ? bind_text(index, *text) : bind_null(index);
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc == SQLITE_DONE) {
    return false;
  }
  // Any other code, such as a busy database or a constraint failure, becomes the connection's last
  // error.
  return std::unexpected(last_error(connection_));
}

Status Statement::run() {
  // Rows that a statement does return are stepped past and discarded.
  for (;;) {
    auto row = step();
    if (!row) {
      return std::unexpected(row.error());
    }
    if (!*row) {
      return {};
    }
  }
}

Status Statement::reset() {
  // Bindings are cleared before the reset. If the last step failed, the reset's code repeats that
  // error, so a failed statement reports it again here.
  sqlite3_clear_bindings(stmt_.get());
  return check(sqlite3_reset(stmt_.get()));
}

std::string Statement::column_text(int column) const {
  const auto* text = sqlite3_column_text(stmt_.get(), column);
  if (text == nullptr) {
    return {};
  }
  // The length is read after the text so it counts the bytes of the UTF-8 form just fetched; a
  // NULL column gives an empty string.
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  // This check comes before reading text because column_text alone returns the same empty string
  // for NULL and for ''.
  if (column_type(column) == SQLITE_NULL) {
    return std::nullopt;
  }
  return column_text(column);
}

std::span<const unsigned char> Statement::column_blob(int column) const {
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_.get(), column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column));
  // A zero-length blob also comes back as a null pointer, so it too yields an empty span.
  if (bytes == nullptr) {
    return {};
  }
  return {bytes, size};
}

int Statement::column_index(std::string_view name) const {
  const int count = sqlite3_column_count(stmt_.get());
  for (int column = 0; column < count; ++column) {
    // Names compare exactly, case included, and the first of several columns with the same name
    // wins.
    if (const char* column_name = sqlite3_column_name(stmt_.get(), column); column_name != nullptr && name == column_name) {
      return column;
    }
  }
  return -1;
}

// The code is SQLITE_DONE because stepping found no row, not because SQLite itself failed.
CommandError no_rows_error() { return db_error(SQLITE_DONE, "Query returned no rows"); }

Result<std::optional<std::string>> query_single_row(sqlite3* connection, std::string_view sql) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) {
    return std::unexpected(statement.error());
  }
  auto row = statement->step();
  if (!row) {
    return std::unexpected(row.error());
  }
  if (!*row) {
    return std::optional<std::string>();
  }
  return statement->column_optional_text(0);
}

Result<std::int64_t> query_integer(sqlite3* connection, std::string_view sql) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) {
    return std::unexpected(statement.error());
  }
  auto row = statement->step();
  if (!row) {
    return std::unexpected(row.error());
  }
  // A NULL in the first column also reads as 0, since SQLite converts NULL to the integer 0.
  return *row ? statement->column_int(0) : 0;
}

}  // namespace orvek::db
