/*
 * Tests parse_strict_json, which refuses a leading byte order mark, duplicate object keys at any
 * depth, trailing content and empty input. It keeps key order and whether each number was written
 * as an integer or a float. StrictJsonOptions can confine the duplicate-key check to one nesting
 * level, where deeper duplicates keep the last value, and it can cap the depth.
 */
#include "core/strict_json.hpp"

#include <string>

#include <gtest/gtest.h>

namespace orvek {
namespace {

// Builds depth opening brackets and then depth closing ones, so that 3 gives "[[[]]]", a value
// nested exactly depth levels.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(StrictJson, RefusesWhatTheLenientParserWouldAccept) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"\xEF\xBB\xBF{}", "json: byte order mark before the value"},
      {R"({"a":1,"a":2})", "json: duplicate key \"a\""},
      {R"([{"x":{"a":1,"a":2}}])", "json: duplicate key \"a\""},
      {"{} x", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_strict_json(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    // A null error means only the failure is checked, not its wording.
    if (c.error) {
      EXPECT_EQ(error_display(parsed.error()), c.error) << c.text;
    }
  }
}

TEST(StrictJson, KeepsKeyOrderAndNumberKinds) {
  const auto parsed = parse_strict_json(" {\"b\":7,\"a\":7.0,\"c\":-1}\n");
  ASSERT_TRUE(parsed.has_value());
  // 7.0 stays 7.0 and b stays before a, so numbers keep their kind and objects keep their input
  // order.
  EXPECT_EQ(parsed->dump(), R"({"b":7,"a":7.0,"c":-1})");
  EXPECT_TRUE((*parsed)["b"].is_number_unsigned());
  EXPECT_TRUE((*parsed)["a"].is_number_float());
  EXPECT_EQ(parse_strict_json(nested_arrays(1000))->dump().size(), 2000u);  // no depth limit unless asked
}

TEST(StrictJson, UniqueKeysCanBeAskedOfOneLevelOnly) {
  const StrictJsonOptions second_level{.unique_keys_only_at_level = 2};
  // The top-level array is level 1, so the object holding the duplicate is level 2 and is refused.
  EXPECT_FALSE(parse_strict_json(R"([{"a":1,"a":2}])", second_level).has_value());
  const auto deeper = parse_strict_json(R"([{"x":{"a":1,"a":2}}])", second_level);
  ASSERT_TRUE(deeper.has_value());
  EXPECT_EQ(deeper->dump(), R"([{"x":{"a":2}}])");
  // The top-level object is level 1, outside the checked level, so its duplicate passes and the
  // later value wins.
  EXPECT_EQ(parse_strict_json(R"({"a":1,"a":2})", second_level)->dump(), R"({"a":2})");
}

TEST(StrictJson, DepthLimitCountsTheTopLevelValueAsTheFirstLevel) {
  const StrictJsonOptions limited{.maximum_depth = 127};
  EXPECT_TRUE(parse_strict_json(nested_arrays(127), limited).has_value());
  const auto deeper = parse_strict_json(nested_arrays(128), limited);
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(error_display(deeper.error()), "json: nested deeper than 127 levels");
  // The extra outer array is level 1, and the 126 nested arrays inside it reach level 127 exactly,
  // which the limit allows; the sibling 1 adds no depth.
  EXPECT_TRUE(parse_strict_json("[" + nested_arrays(126) + ",1]", limited).has_value());
}

}  // namespace
}  // namespace orvek
