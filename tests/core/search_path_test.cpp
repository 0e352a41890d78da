/*
 * Builds four directories under a temporary directory and checks find_on_search_path on
 * colon-separated lists. A file without execute permission is skipped, and so is a directory with
 * the tool's name. Of two executable copies, the first listed wins. Empty entries are ignored
 * rather than taken as the working directory.
 */
#include "core/search_path.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;

// Only an executable regular file counts, in the first directory that has one; an empty
// entry is not the current directory.
TEST(SearchPath, FindsTheFirstExecutableRegularFile) {
  test::TempDir dir;
  const fs::path plain = dir.path() / "plain";
  const fs::path folder = dir.path() / "folder";
  const fs::path first = dir.path() / "first";
  const fs::path second = dir.path() / "second";
  test::write_file(plain / "tool", "not executable");
  fs::create_directories(folder / "tool");
  for (const fs::path& bin : {first, second}) {
    test::write_file(bin / "tool", "#!/bin/sh\n");
    fs::permissions(bin / "tool", fs::perms::owner_all);
  }
  // The list opens with an empty entry and has another between plain and folder, so first/tool is
  // found only after two empties and two non-matches are skipped.
  const std::string path = ":" + plain.string() + "::" + folder.string() + ":" + first.string() + ":" + second.string();
  EXPECT_EQ(find_on_search_path("tool", path), first / "tool");
  EXPECT_EQ(find_on_search_path("tool", plain.string() + ":" + folder.string()), std::nullopt);
  EXPECT_EQ(find_on_search_path("tool", ""), std::nullopt);

  const fs::path working = fs::current_path();
  fs::current_path(first);
  // ":" holds two empty entries, and it still finds nothing even when the working directory holds
  // an executable tool; the working directory is restored afterwards so later tests are
  // unaffected.
  EXPECT_EQ(find_on_search_path("tool", ":"), std::nullopt);
  fs::current_path(working);
}

}  // namespace
}  // namespace orvek
