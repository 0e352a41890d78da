/*
 * Tests how paths are resolved through real links before being compared. Normalising follows each
 * existing prefix through its links and applies a missing tail lexically, with its ".." steps. The
 * containment and sameness checks both work on these normalised forms. The fixture builds its tree
 * in a canonical temporary directory, so each expected result can be written as a plain joined
 * path.
 */
#include "core/paths.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;

// base/real/ (directory) with real/file, base/link -> real, base/filelink -> real/file,
// base/dangling -> base/nowhere.
class PathsTest : public ::testing::Test {
 protected:
  // Canonicalising the base first keeps the expected paths in the same form as the resolved
  // results.
  PathsTest() : base_(fs::canonical(temp_.path())) {
    fs::create_directory(base_ / "real");
    std::ofstream(base_ / "real" / "file") << "x";
    fs::create_directory_symlink(base_ / "real", base_ / "link");
    fs::create_symlink(base_ / "real" / "file", base_ / "filelink");
    fs::create_symlink(base_ / "nowhere", base_ / "dangling");
  }
  // Joins with one slash as plain text, so each case's dots, repeated slashes and trailing slashes
  // are passed as written.
  fs::path at(const std::string& relative) const { return fs::path(base_.native() + "/" + relative); }

  test::TempDir temp_;
  fs::path base_;
};

TEST_F(PathsTest, LinkAndPlainFileTests) {
  const struct {
    std::string path;
    bool link;
    bool plain;
  } cases[] = {
      {"real/file", false, true},  {"filelink", true, false}, {"dangling", true, false},
      {"link", true, false},       {"real", false, false},    {"missing", false, false},
  };
  for (const auto& c : cases) {
    // is_reparse_point is true for every symbolic link, dangling or not. is_plain_file is true
    // only for the regular file named directly, not through a link.
    EXPECT_EQ(is_reparse_point(at(c.path)), c.link) << c.path;
    EXPECT_EQ(is_plain_file(at(c.path)), c.plain) << c.path;
  }
}

TEST_F(PathsTest, NormalizeResolvesWhatExistsAndKeepsTheTail) {
  const struct {
    std::string path;
    std::string normalized;
  } cases[] = {
      {"real", "real"},
      {"link", "real"},
      {"link/x/y", "real/x/y"},
      {"real/./x//y/", "real/x/y"},
      {"filelink", "real/file"},
      // A ".." in a tail that does not exist yet goes back into what exists; links met on
      // the way there are still resolved.
      {"absent/../real/x", "real/x"},
      {"absent/../link/x", "real/x"},
      {"absent/deeper/../../link/sub/x", "real/sub/x"},
      {"link/absent/../../link/x", "real/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_components(at(c.path)), at(c.normalized)) << c.path;
  }
  // A relative path with nothing existing comes back unchanged.
  EXPECT_EQ(normalize_components("relative-that-does-not-exist/x"), fs::path("relative-that-does-not-exist/x"));
}

TEST_F(PathsTest, StrictlyBelowAfterNormalising) {
  const struct {
    std::string path;
    std::string base;
    bool below;
  } cases[] = {
      {"real/x/y", "real", true},
      {"real", "real", false},
      {"real/.", "real", false},
      {"link", "real", false},
      {"link/x", "real", true},
      {"real/x", "link", true},
      {"realx", "real", false},
      {"real/..", "real", false},
      {"real/file", "real", true},
      {"absent/../real/x", "real", true},
      {"absent/../link/x", "real", true},
      {"real/absent/../../outside", "real", false},
      {"real/absent/../x", "real", true},
  };
  // Below means strictly inside. The base itself, real/. and real/.. are not below it, and realx
  // only shares a name prefix.
  for (const auto& c : cases) {
    EXPECT_EQ(normalized_starts_with(at(c.path), at(c.base)), c.below) << c.path << " below " << c.base;
  }
}

TEST_F(PathsTest, TheDotDotOfAMissingTailCannotHideAPathInsideAnotherTree) {
  // Shaped like /tmp/absent/../../home/u/.local/share/com.orvekchat.app/x: a backup would
  // create the missing parents and write inside the protected directory.
  fs::create_directories(base_ / "home" / "share" / "com.orvekchat.app");
  const fs::path protected_dir = base_ / "home" / "share" / "com.orvekchat.app";
  const fs::path sneaky = fs::path(base_.native() + "/tmp/absent/../../home/share/com.orvekchat.app/x");
  // tmp does not exist, yet its two ".." steps climb back into base. The path therefore counts as
  // inside protected_dir, and its parent as that very directory.
  EXPECT_TRUE(normalized_starts_with(sneaky, protected_dir));
  EXPECT_TRUE(same_resolved_path(sneaky.parent_path(), protected_dir));
}

TEST_F(PathsTest, SameLocation) {
  const struct {
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {"real", "link", true},
      {"real", "real/.", true},
      {"real", "real//", true},
      {"real/file", "filelink", true},
      {"a/b/../c", "a/c", true},  // neither exists: lexical comparison
      {"real", "other", false},
      {"real/x", "real", false},
      {"real", "real/file", false},
  };
  for (const auto& c : cases) {
    // Resolution makes a link equal to its target and ignores "." and trailing slashes, but a
    // child never equals its parent.
    EXPECT_EQ(same_resolved_path(at(c.a), at(c.b)), c.same) << c.a << " vs " << c.b;
  }
}

TEST(Paths, VerbatimPrefixAndDisplay) {
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\/srv/x").native(), "/srv/x");
  EXPECT_EQ(strip_verbatim_prefix("/srv/x").native(), "/srv/x");
  EXPECT_EQ(strip_verbatim_prefix("/srv/\xFF").native(), "/srv/\xFF");  // bytes kept
  EXPECT_EQ(path_display("/srv/\xFF"), "/srv/\uFFFD");
}

}  // namespace
}  // namespace orvek
