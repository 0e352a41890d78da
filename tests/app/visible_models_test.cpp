/*
 * Checks count_visible_models. Entries count by a .gguf suffix in any case, whatever their type,
 * while links and other names do not count. A models path that is itself a link, missing or a
 * plain file counts zero.
 */
#include "app/visible_models.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;

TEST(CountVisibleModels, CountsGgufNamesInAnyCaseButNotLinks) {
  test::TempDir dir;
  const fs::path models = dir.path() / "models";
  fs::create_directories(models / "folder.gguf");  // any type counts by its name
  for (const char* name : {"a.gguf", "B.GGUF", "c.GgUf", "c.bin", "gguf", ".gguf", "d.gguf.part", "e.ggu"}) {
    std::ofstream(models / name) << "x";
  }
  fs::create_symlink(models / "a.gguf", models / "link.gguf");
  fs::create_symlink(models / "missing", models / "dangling.gguf");
  // Four entries count: folder.gguf, a.gguf, B.GGUF and c.GgUf. The names .gguf and d.gguf.part do
  // not count, and neither do the two links.
  EXPECT_EQ(count_visible_models(models), 4u);
}

TEST(CountVisibleModels, DirectoriesThatCannotBeScannedCountZero) {
  test::TempDir dir;
  const fs::path models = dir.path() / "models";
  fs::create_directories(models);
  std::ofstream(models / "a.gguf") << "x";
  fs::create_directory_symlink(models, dir.path() / "linked");
  std::ofstream(dir.path() / "file.gguf") << "x";

  EXPECT_EQ(count_visible_models(dir.path() / "linked"), 0u);
  EXPECT_EQ(count_visible_models(dir.path() / "absent"), 0u);
  EXPECT_EQ(count_visible_models(dir.path() / "file.gguf"), 0u);
  EXPECT_EQ(count_visible_models(models), 1u);
}

}  // namespace
}  // namespace orvek
