// A prepared statement, finalised when it goes out of scope. Statements are prepared afresh
// for each call; nothing relies on a statement cache.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvek::db {

class Statement {
 public:
  static Result<Statement> prepare(sqlite3* connection, std::string_view sql);

  // Parameters are numbered from 1, as ?1, ?2, ... in the text.
  Status bind_text(int index, std::string_view text);
  Status bind_int(int index, std::int64_t value);
  Status bind_double(int index, double value);
  Status bind_blob(int index, std::span<const unsigned char> bytes);
  Status bind_null(int index);
  Status bind_optional_text(int index, const std::optional<std::string>& text);

  // True with a row to read, false at the end.
  Result<bool> step();
  // Steps to the end, for statements that return no rows.
  Status run();
  // Makes the statement ready to run again, its parameters cleared to NULL.
  Status reset();

  int column_type(int column) const { return sqlite3_column_type(stmt_.get(), column); }
  std::string column_text(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::int64_t column_int(int column) const { return sqlite3_column_int64(stmt_.get(), column); }
  double column_double(int column) const { return sqlite3_column_double(stmt_.get(), column); }
  std::span<const unsigned char> column_blob(int column) const;
  // The index of the result column with this name, or -1.
  int column_index(std::string_view name) const;

  sqlite3_stmt* get() const { return stmt_.get(); }

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
  };
  Statement(sqlite3* connection, sqlite3_stmt* stmt) : connection_(connection), stmt_(stmt) {}
  Status check(int rc) const;

  sqlite3* connection_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// The database error of a query that was to find a row and found none.
CommandError no_rows_error();

// The first column of the first row as text: none when there is no row or it is NULL.
Result<std::optional<std::string>> query_single_row(sqlite3* connection, std::string_view sql);

// The first column of the first row as an integer: 0 when there is no row.
Result<std::int64_t> query_integer(sqlite3* connection, std::string_view sql);

}  // namespace orvek::db
