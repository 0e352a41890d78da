/*
 * Exercises replace_engine_dir, which copies a staged engine build into an engine directory and
 * writes the given version into VERSION. The fixture stages a release tree and installs an old
 * engine with known file contents. Each test makes one call and then checks the resulting files
 * and modes or the error text. It also checks that neither sibling swap directory,
 * .engine.incoming or .engine.backup, is left behind. An injected DirectoryRename lets a test fail
 * a chosen rename; the calls run in this order: move the old engine aside, move the new one in,
 * and move the old one back if that fails.
 */
#include "models/gpu_install/replace.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "models/gpu_install/gpu_install_rig.hpp"
#include "support/temp_dir.hpp"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;

class ReplaceEngineDir : public ::testing::Test {
 protected:
  // Every test starts from a staged release under staging and an installed engine whose server and
  // VERSION hold known old text, so a rollback can be detected simply by reading them back.
  ReplaceEngineDir() {
    test::release_tree(temp_.path() / "staging");
    test::write_file(engine_dir_ / "llama-server", "old server");
    test::write_file(engine_dir_ / "VERSION", "b1-vulkan-linux-x64\n");
  }

  // This is where release_tree leaves the built files; replace_engine_dir copies from here, not
  // from the staging root.
  fs::path source() const { return temp_.path() / "staging" / "build" / "bin"; }
  // The names are sorted because directory_iterator gives no order, and the comparisons expect a
  // fixed one.
  std::vector<std::string> names(const fs::path& dir) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path().filename().string());
    std::ranges::sort(found);
    return found;
  }
  // The swap works through these two directories beside the engine directory, so either one still
  // existing after a call means a swap step was left undone.
  bool swap_leftovers() const {
    return fs::exists(temp_.path() / "profile" / ".engine.incoming") ||
           fs::exists(temp_.path() / "profile" / ".engine.backup");
  }

  test::TempDir temp_;
  // This is declared after temp_ because members initialize in declaration order, so temp_.path()
  // is ready when this runs.
  fs::path engine_dir_ = temp_.path() / "profile" / "engine";
};

TEST_F(ReplaceEngineDir, CopiesTheEngineFilesAndWritesTheVersion) {
  ASSERT_TRUE(replace_engine_dir(source(), engine_dir_, "b11905-vulkan-linux-x64"));

  // VERSION is in the list even though the call writes it rather than copying it.
  EXPECT_EQ(names(engine_dir_), (std::vector<std::string>{"LICENSE-curl", "VERSION", "libggml-base.so.0",
                                                          "libggml-vulkan.so", "libllama.so", "llama-server",
                                                          "llama-server-impl.so"}));
  EXPECT_EQ(test::read_file(engine_dir_ / "VERSION"), "b11905-vulkan-linux-x64\n");
  EXPECT_EQ(test::read_file(engine_dir_ / "llama-server"), "#!/bin/sh\necho gpu build\n");
  // The server ends up 0755 even though the stage set its mode.
  EXPECT_EQ(test::mode_bits(engine_dir_ / "llama-server"), 0755u);
  EXPECT_FALSE(swap_leftovers());
}

// A staged library with set-user-ID or set-group-ID (an archive unpacked as root keeps
// them) is copied with its other bits only; the server gets 0755 whatever it had.
TEST_F(ReplaceEngineDir, CopiesNoSetUserOrGroupIdBit) {
  // The three sources get setuid, setgid, and both; the copies keep only the low nine bits, so
  // 04755 becomes 0755 and 02750 becomes 0750.
  fs::permissions(source() / "libllama.so", fs::perms(04755), fs::perm_options::replace);
  fs::permissions(source() / "libggml-base.so.0", fs::perms(02750), fs::perm_options::replace);
  fs::permissions(source() / "llama-server", fs::perms(06755), fs::perm_options::replace);
  ASSERT_TRUE(replace_engine_dir(source(), engine_dir_, "b11905-vulkan-linux-x64"));
  EXPECT_EQ(test::mode_bits(engine_dir_ / "libllama.so"), 0755u);
  EXPECT_EQ(test::mode_bits(engine_dir_ / "libggml-base.so.0"), 0750u);
  EXPECT_EQ(test::mode_bits(engine_dir_ / "llama-server"), 0755u);
}

TEST_F(ReplaceEngineDir, InstallsWhereNoEngineWasBefore) {
  // With no engine directory there is nothing to move aside, and the install still has to succeed.
  fs::remove_all(engine_dir_);
  ASSERT_TRUE(replace_engine_dir(source(), engine_dir_, "b11905-vulkan-linux-x64"));
  EXPECT_TRUE(fs::is_regular_file(engine_dir_ / "llama-server"));
  EXPECT_FALSE(swap_leftovers());
}

TEST_F(ReplaceEngineDir, ClearsAnIncomingDirectoryLeftBehind) {
  // A stale file inside a leftover incoming directory must not reach the new engine, which shows
  // the leftover is cleared rather than merged into.
  test::write_file(temp_.path() / "profile" / ".engine.incoming" / "stale.so", "stale");
  ASSERT_TRUE(replace_engine_dir(source(), engine_dir_, "b11905-vulkan-linux-x64"));
  EXPECT_FALSE(fs::exists(engine_dir_ / "stale.so"));
}

TEST_F(ReplaceEngineDir, SourceWithoutServerKeepsTheOldEngine) {
  // Without the server the call is refused, and the old server's contents show the installed
  // engine was never touched.
  fs::remove(source() / "llama-server");
  auto replaced = replace_engine_dir(source(), engine_dir_, "b11905-vulkan-linux-x64");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(error_display(replaced.error()), "engine_integrity: replacement engine is missing llama-server");
  EXPECT_EQ(test::read_file(engine_dir_ / "llama-server"), "old server");
  EXPECT_FALSE(swap_leftovers());
}

TEST_F(ReplaceEngineDir, FailedMoveInRollsTheOldEngineBack) {
  int calls = 0;
  // Only the second rename, moving the new engine in, fails; the rest go through rename_directory
  // so the rollback really happens.
  const DirectoryRename failing_second = [&](const fs::path& from, const fs::path& to) {
    ++calls;
    if (calls == 2) return std::make_error_code(std::errc::device_or_resource_busy);
    return rename_directory(from, to);
  };
  auto replaced = replace_engine_dir(source(), engine_dir_, "b11905-vulkan-linux-x64", failing_second);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(error_display(replaced.error()),
            "engine_integrity: could not replace the engine: " +
                std::make_error_code(std::errc::device_or_resource_busy).message());
  EXPECT_EQ(calls, 3);  // aside, in (failed), back
  EXPECT_EQ(test::read_file(engine_dir_ / "llama-server"), "old server");
  EXPECT_EQ(test::read_file(engine_dir_ / "VERSION"), "b1-vulkan-linux-x64\n");
  EXPECT_FALSE(swap_leftovers());
}

TEST_F(ReplaceEngineDir, FailedMoveAsideLeavesTheOldEngine) {
  // Every rename fails, so the very first one, moving the old engine aside, fails and nothing else
  // is attempted.
  const DirectoryRename failing = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::permission_denied);
  };
  auto replaced = replace_engine_dir(source(), engine_dir_, "b11905-vulkan-linux-x64", failing);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(error_display(replaced.error()), "engine_integrity: could not preserve the installed engine");
  EXPECT_EQ(test::read_file(engine_dir_ / "llama-server"), "old server");
  EXPECT_FALSE(swap_leftovers());
}

TEST_F(ReplaceEngineDir, EngineDirectoryWithoutNameIsRefused) {
  // The path "/" has an empty filename, so there is no name to build the sibling swap directories
  // from; the call reports the generic "error" code.
  auto replaced = replace_engine_dir(source(), "/", "b11905-vulkan-linux-x64");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(error_code(replaced.error()), "error");
  EXPECT_EQ(error_display(replaced.error()), "engine directory has no name");
}

}  // namespace
}  // namespace orvek::models
