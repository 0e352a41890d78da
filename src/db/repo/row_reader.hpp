// Reads a result row by column name (ASCII case ignored), with the strict SQLite types the
// records expect: a required column holding NULL or another type fails the row with the
// database error, so "SELECT *" works whatever the table's column order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/statement.hpp"

namespace orvek::db {

class RowReader {
 public:
  explicit RowReader(const Statement& statement) : statement_(statement) {}

  Result<std::string> text(std::string_view column) const;                  // TEXT
  Result<std::optional<std::string>> optional_text(std::string_view column) const;  // TEXT or NULL
  Result<std::int64_t> integer(std::string_view column) const;              // INTEGER
  Result<bool> flag(std::string_view column) const;                         // INTEGER, non-zero is true
  Result<double> real(std::string_view column) const;                       // REAL, or INTEGER as a number
  Result<std::optional<double>> optional_real(std::string_view column) const;

 private:
  Result<int> find(std::string_view column) const;
  CommandError wrong_type(std::string_view column, int type) const;

  const Statement& statement_;
};

}  // namespace orvek::db

// Inside a function returning Result<...>: assigns the read value to `target`, or returns
// the read's error.
#define ORVEK_READ_COLUMN(target, expression)            \
  do {                                                   \
    auto value_ = (expression);                          \
    if (!value_) return std::unexpected(value_.error()); \
    target = std::move(*value_);                         \
  } while (false)
