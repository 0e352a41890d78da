// A JSON reader for texts that come from outside the program (fetched or cached files):
// the whole text must be one JSON value with only white space around it, and an object
// that names the same key twice is refused instead of silently keeping one of the two.
// Number kinds are kept as written: an integer stays an integer, and anything with a
// fraction or an exponent (or too large for 64 bits) is a floating-point number, so
// readers can refuse 7.0 where an integer is required.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace orvek {

// Parses `text`; the error is a json_error naming what was wrong.
Result<nlohmann::ordered_json> parse_strict_json(std::string_view text);

}  // namespace orvek
