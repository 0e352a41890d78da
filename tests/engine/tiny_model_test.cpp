// scripts/make-tiny-model: byte-identical output for the same inputs, small files.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/engine_paths.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

namespace orvek::test {
namespace {

// Runs the generator with python3 for one kind and seed, writing the model to out and the run's
// log to out plus ".log". Returns what run_program reports.
bool generate(const std::filesystem::path& out, const std::string& kind, int seed) {
  const auto generator = std::filesystem::path(ORVEK_SOURCE_DIR) / "scripts" / "make-tiny-model";
  return run_program({"/usr/bin/python3", generator.string(), "--snapshot",
                      engine_snapshot_dir().string(), "--kind", kind, "--seed",
                      std::to_string(seed), out.string()},
                     out.string() + ".log");
}

TEST(TinyModel, TheSameInputsGiveTheSameBytes) {
  TempDir dir;
  for (const std::string kind : {"chat", "embedding"}) {
    SCOPED_TRACE(kind);
    // Seeds 7, 7 and 8 give three files per kind: a and b must be byte-identical, and c must
    // differ from them.
    ASSERT_TRUE(generate(dir.path() / (kind + "-a.gguf"), kind, 7));
    ASSERT_TRUE(generate(dir.path() / (kind + "-b.gguf"), kind, 7));
    ASSERT_TRUE(generate(dir.path() / (kind + "-c.gguf"), kind, 8));
    const auto first = read_file(dir.path() / (kind + "-a.gguf"));
    EXPECT_TRUE(first.starts_with("GGUF"));
    EXPECT_EQ(first, read_file(dir.path() / (kind + "-b.gguf")));
    EXPECT_NE(first, read_file(dir.path() / (kind + "-c.gguf")));
  }
  // Only the finished models are left behind: no partial files.
  std::size_t models = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    // The comparison adds 1 for each .gguf entry. Two kinds with three files each gives 6, and the
    // ".log" files are counted by neither check.
    models += entry.path().extension() == ".gguf";
    EXPECT_NE(entry.path().extension(), ".partial") << entry.path();
  }
  EXPECT_EQ(models, 6u);
}

TEST(TinyModel, TheSharedModelsAreSmall) {
  for (const auto model : {TinyModel::chat, TinyModel::embedding}) {
    const auto path = tiny_model(model);
    // 8u << 20 is 8 MiB, the bound each shared model must stay under.
    EXPECT_LT(std::filesystem::file_size(path), 8u << 20) << path;
    EXPECT_EQ(tiny_model(model), path);  // generated once, then reused
  }
}

}  // namespace
}  // namespace orvek::test
