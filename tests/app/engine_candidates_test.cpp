/*
 * Checks engine_binary_candidates and engine_binary_candidate. The candidate list puts the
 * resource directory's llama/llama-server first, then the copy under its binaries folder, and in
 * this developer build the source tree's copy last. The chooser returns the first candidate that
 * resolves to a regular file, following symlinks.
 */
#include "app/engine_candidates.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;

TEST(EngineCandidates, ResourceDirectoryFirstThenItsBinariesFolder) {
  const auto candidates = engine_binary_candidates(fs::path("/opt/orvek"));
  ASSERT_GE(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], "/opt/orvek/llama/llama-server");
  EXPECT_EQ(candidates[1], "/opt/orvek/binaries/llama/llama-server");
}

// The build under test is a developer build (`make build`): the source tree's copy is the
// last candidate, and the only one without a resource directory.
TEST(EngineCandidates, DeveloperBuildAddsTheSourceTreeCopyLast) {
  const fs::path source_copy = fs::path(ORVEK_SOURCE_DIR) / "binaries" / "llama" / "llama-server";
  const auto candidates = engine_binary_candidates(fs::path("/opt/orvek"));
  // There are exactly three candidates: the two under /opt/orvek from the test above, then the
  // source copy.
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[2], source_copy);
  EXPECT_EQ(engine_binary_candidates(std::nullopt), std::vector<fs::path>{source_copy});
}

TEST(EngineCandidates, FirstRegularFileWinsAndLinksAreFollowed) {
  test::TempDir dir;
  const fs::path missing = dir.path() / "missing";
  const fs::path directory = dir.path() / "directory";
  const fs::path file = dir.path() / "file";
  const fs::path link = dir.path() / "link";
  const fs::path dangling = dir.path() / "dangling";
  fs::create_directories(directory);
  std::ofstream(file) << "x";
  fs::create_symlink(file, link);
  fs::create_symlink(missing, dangling);

  // missing, directory and dangling are skipped because none resolves to a regular file, and link
  // is returned as given rather than as its target, ahead of file itself.
  EXPECT_EQ(engine_binary_candidate({missing, directory, dangling, link, file}), link);
  EXPECT_EQ(engine_binary_candidate({directory, file}), file);
  // With no regular file among the candidates, or no candidates at all, the result is nullopt.
  EXPECT_EQ(engine_binary_candidate({missing, directory, dangling}), std::nullopt);
  EXPECT_EQ(engine_binary_candidate({}), std::nullopt);
}

}  // namespace
}  // namespace orvek
