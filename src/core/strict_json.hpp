// A JSON reader for texts that come from outside the program (fetched or cached files,
// texts stored in rows): the whole text must be one JSON value with only JSON's own white
// space around it (a byte order mark is refused), and an object that names the same key
// twice is refused instead of silently keeping one of the two.
// Number kinds are kept as written: an integer stays an integer, and anything with a
// fraction or an exponent (or too large for 64 bits) is a floating-point number, so
// readers can refuse 7.0 where an integer is required.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace orvek {

// Nesting levels count from the top-level value, which is level 1.
struct StrictJsonOptions {
  // None: a repeated key is refused in every object. A level: only objects at that level
  // must have unique keys; anywhere else the last of the repeated keys stands, so values
  // the reader will skip are not looked into.
  std::optional<std::size_t> unique_keys_only_at_level = std::nullopt;
  // None: any depth. A level: an array or object opened deeper than it is refused.
  std::optional<std::size_t> maximum_depth = std::nullopt;
};

// Parses `text`; the error is a json_error naming what was wrong.
Result<nlohmann::ordered_json> parse_strict_json(std::string_view text, const StrictJsonOptions& options = {});

}  // namespace orvek
