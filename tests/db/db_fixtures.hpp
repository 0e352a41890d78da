// Small helpers the database tests share: raw file bytes and one-line queries.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/statement.hpp"

namespace orvek::db::test_fixtures {

inline void exec(sqlite3* connection, const std::string& sql) {
  ASSERT_TRUE(execute_batch(connection, sql).has_value()) << sqlite3_errmsg(connection) << "\n" << sql;
}

// The first column of the first row as text; "<null>" for NULL, "<none>" without a row.
inline std::string text(sqlite3* connection, const std::string& sql) {
  auto value = query_single_row(connection, sql);
  if (!value) {
    ADD_FAILURE() << error_debug(value.error()) << "\n" << sql;
    return "<error>";
  }
  return value->value_or("<null>");
}

inline std::int64_t integer(sqlite3* connection, const std::string& sql) {
  auto value = query_integer(connection, sql);
  EXPECT_TRUE(value.has_value()) << sql;
  return value.value_or(-1);
}

}  // namespace orvek::db::test_fixtures
