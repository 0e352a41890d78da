/*
 * Resolves a column name to its index in the statement's current row, and reads the value only
 * when its SQLite storage type matches what the accessor asks for. Each public accessor calls find
 * first, then checks column_type before it reads. An unknown name becomes a SQLITE_RANGE error,
 * and a type mismatch becomes a SQLITE_MISMATCH error built by wrong_type. flag builds on integer
 * and real builds on optional_real, so the accepted types are decided in one place.
 */
#include "db/repo/row_reader.hpp"

#include <fmt/format.h>

namespace orvek::db {

namespace {

// Only A to Z are folded, so bytes outside ASCII must match exactly; texts of different lengths
// fail before any byte is compared.
bool same_ascii_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// Any code other than the four listed, SQLITE_NULL included, is named Null.
std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// Scans the columns left to right and returns the first name that matches, so with two columns of
// the same name the leftmost wins; a null name is skipped.
Result<int> RowReader::find(std::string_view column) const {
  const int count = sqlite3_column_count(statement_.get());
  for (int index = 0; index < count; ++index) {
    const char* name = sqlite3_column_name(statement_.get(), index);
    if (name != nullptr && same_ascii_ignoring_case(name, column)) {
      return index;
    }
  }
  return std::unexpected(db_error(SQLITE_RANGE, fmt::format("Invalid column name: {}", column)));
}

CommandError RowReader::wrong_type(std::string_view column, int type) const {
  return db_error(SQLITE_MISMATCH, fmt::format("Invalid column type {} for column {}", type_name(type), column));
}

Result<std::string> RowReader::text(std::string_view column) const {
  auto index = find(column);
  if (!index) return std::unexpected(index.error());
  // The type is checked before reading so that an INTEGER or BLOB is refused instead of being
  // converted to text.
  if (const int type = statement_.column_type(*index); type != SQLITE_TEXT) {
    return std::unexpected(wrong_type(column, type));
  }
  return statement_.column_text(*index);
}

Result<std::optional<std::string>> RowReader::optional_text(std::string_view column) const {
  auto index = find(column);
  if (!index) return std::unexpected(index.error());
  const int type = statement_.column_type(*index);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return std::unexpected(wrong_type(column, type));
  return std::optional<std::string>(statement_.column_text(*index));
}

Result<std::int64_t> RowReader::integer(std::string_view column) const {
  auto index = find(column);
  if (!index) return std::unexpected(index.error());
  if (const int type = statement_.column_type(*index); type != SQLITE_INTEGER) {
    return std::unexpected(wrong_type(column, type));
  }
  return statement_.column_int(*index);
}

// Any non-zero integer, 2 or -1 for example, reads as true; NULL or REAL fails exactly as in
// integer.
Result<bool> RowReader::flag(std::string_view column) const {
  auto value = integer(column);
  if (!value) return std::unexpected(value.error());
  return *value != 0;
}

Result<double> RowReader::real(std::string_view column) const {
  auto value = optional_real(column);
  if (!value) return std::unexpected(value.error());
  // A NULL arrives here as an empty optional and is reported as a wrong type named Null.
  if (!value->has_value()) return std::unexpected(wrong_type(column, SQLITE_NULL));
  return **value;
}

Result<std::optional<double>> RowReader::optional_real(std::string_view column) const {
  auto index = find(column);
  if (!index) return std::unexpected(index.error());
  switch (const int type = statement_.column_type(*index); type) {
    case SQLITE_NULL: return std::optional<double>();
    case SQLITE_FLOAT: return std::optional<double>(statement_.column_double(*index));
    // An INTEGER is widened, so 3 reads as 3.0; above 2^53 the nearest double is returned.
    case SQLITE_INTEGER: return std::optional<double>(static_cast<double>(statement_.column_int(*index)));
    default: return std::unexpected(wrong_type(column, type));
  }
}

}  // namespace orvek::db
