/*
 * Checks validate_profile_path against a table of inputs. Each input either comes back lexically
 * normalised, with dot segments, doubled slashes and a trailing slash removed, or fails with the
 * exact display text and the generic "error" code. Refused inputs are an empty path, a relative
 * one (a leading space counts as relative), one whose ".." climbs above the root, and one with an
 * embedded null, built with the s literal so the string keeps its full length.
 */
#include "core/profile_path.hpp"

#include <string>

#include <gtest/gtest.h>

namespace orvek {
namespace {

TEST(ValidateProfilePath, NormalisesLexicallyOrNamesTheProblem) {
  using namespace std::string_literals;
  // "/a/.." gives "/" because one ".." only cancels "a", while "/a/../.." fails because the second
  // ".." would go above the root.
  const struct {
    std::string input;
    std::string normalized;  // empty when an error is expected
    std::string error;
  } cases[] = {
      {"", "", "profile path is empty"},
      {"relative/dir", "", "profile path must be absolute (got relative/dir)"},
      {" /leading-space", "", "profile path must be absolute (got  /leading-space)"},
      {"/a/../..", "", "profile path escapes its root: /a/../.."},
      {"/..", "", "profile path escapes its root: /.."},
      {"/a/x\0y"s, "", "profile path contains a null"},
      {"/srv/./x//y/", "/srv/x/y", ""},
      {"/a/b/../c", "/a/c", ""},
      {"/a/..", "/", ""},
      {"/", "/", ""},
      {"//double", "/double", ""},
      {"/m/./lib", "/m/lib", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto result = validate_profile_path(c.input);
    if (c.error.empty()) {
      // Streaming the error into the assertion shows why a path that was meant to pass was
      // refused.
      ASSERT_TRUE(result.has_value()) << error_display(result.error());
      EXPECT_EQ(result->native(), c.normalized);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(error_display(result.error()), c.error);
      EXPECT_EQ(error_code(result.error()), "error");
    }
  }
}

}  // namespace
}  // namespace orvek
