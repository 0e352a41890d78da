// import_model: the key made from the file name, the staged copy and its clean-up.
#include "models/downloads/import.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "models/downloads/download_rig.hpp"
#include "models/downloads/import_copy.hpp"
#include "support/temp_dir.hpp"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The cases show the key rule: a trailing lower-case ".gguf" is stripped, repeatedly, so
// "twice.gguf.gguf" gives "twice". Upper case is then lowered, each character other than a letter,
// digit, "." or "_" becomes one "-", outer hyphens are trimmed, and "custom-" is prefixed. Traced
// for "My Model (7B).GGUF": nothing is stripped, and the space and both brackets become hyphens,
// giving "my-model--7b-.gguf". The last "-" is not trimmed because ".gguf" follows it.
TEST(ImportedModelKey, NamesAreCleanedCharacterByCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Qwen3-4B.Q4_K_M.gguf", "custom-qwen3-4b.q4_k_m"},
      {"My Model (7B).GGUF", "custom-my-model--7b-.gguf"},  // an upper-case ending is cleaned, not removed
      {"twice.gguf.gguf", "custom-twice"},
      {"نموذج.gguf", "custom-"},                   // only non-ASCII letters: all hyphens, trimmed away
      {"café-model.gguf", "custom-caf--model"},      // é is one character, so one "-"
      {"a😀b.gguf", "custom-a-b"},                   // four bytes, one character
      {"x—y_z.gguf", "custom-x-y_z"},
      {"--edge--.gguf", "custom-edge"},
      {".gguf", "custom-"},
  };
  // ASSERT rather than EXPECT, so a failed key is never dereferenced on the next line; the name is
  // streamed so a failure says which case broke.
  for (const auto& [name, key] : cases) {
    auto made = imported_model_key(name);
    ASSERT_TRUE(made) << name;
    EXPECT_EQ(*made, key) << name;
  }
}

// The ending check ignores case, since ".GGUF" passes above, but it needs the dot and the full
// extension at the very end. "gguf", a ".part" suffix and a cut-short "ggu" are all refused with
// the same message.
TEST(ImportedModelKey, OnlyGgufFilesCanBeImported) {
  for (std::string name : {"notes.txt", "model.gguf.part", "gguf", "model.ggu"}) {
    auto made = imported_model_key(name);
    ASSERT_FALSE(made) << name;
    EXPECT_EQ(error_display(made.error()), "unsupported_file: only .gguf files can be imported");
  }
}

// Each test gets a fresh temporary tree, with an empty models directory and a separate source
// directory that plays the user's home.
class Import : public ::testing::Test {
 protected:
  Import() {
    fs::create_directories(models_dir_);
    fs::create_directories(source_dir_);
  }

  // Every import in these tests goes through the builtin catalogue and this fixture's models
  // directory, so only the source path varies.
  Result<InstalledModel> import(const fs::path& source) { return import_model(catalog_, models_dir_, source); }

  // Sorted so comparisons do not depend on directory order; hidden staging files are listed too,
  // which is how leftovers are caught.
  std::vector<std::string> model_dir_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(models_dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_;
  // Members are built in declaration order, so dir_ must stay above the two paths that are derived
  // from it.
  fs::path models_dir_ = dir_.path() / "models";
  fs::path source_dir_ = dir_.path() / "home";
  CatalogSlot catalog_{load_builtin_catalog()};
};

// The source is given mode 0640 so the test can check that the copy keeps a mode other than the
// default.
TEST_F(Import, AFileIsCopiedUnderItsKeyWithItsPermissions) {
  const auto source = source_dir_ / "Qwen3-4B.Q4_K_M.gguf";
  write_file(source, "GGUF model bytes");
  fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  auto model = import(source);
  ASSERT_TRUE(model) << error_debug(model.error());
  // sizeBytes 16 is the length of "GGUF model bytes". An imported file gets an empty quant, kind
  // "chat", custom true and a name equal to its key.
  EXPECT_EQ(serialize_installed_model(*model).dump(),
            nlohmann::ordered_json({{"key", "custom-qwen3-4b.q4_k_m"},
                                    {"modelId", "custom-qwen3-4b.q4_k_m"},
                                    {"quant", ""},
                                    {"name", "custom-qwen3-4b.q4_k_m"},
                                    {"kind", "chat"},
                                    {"sizeBytes", 16},
                                    {"path", (models_dir_ / "custom-qwen3-4b.q4_k_m.gguf").string()},
                                    {"custom", true},
                                    {"readOnly", false}})
                .dump());
  const auto copy = models_dir_ / "custom-qwen3-4b.q4_k_m.gguf";
  EXPECT_EQ(read_file(copy), "GGUF model bytes");
  EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Only the final file is present, so the staging copy was renamed into place and none is left
  // behind.
  EXPECT_EQ(model_dir_names(), std::vector<std::string>{"custom-qwen3-4b.q4_k_m.gguf"});
}

// The descriptor is opened on the first copy before the reimport. Afterwards the path shows the
// new bytes while the descriptor still reads the old ones, which shows the new file replaces the
// directory entry instead of being written over the open file.
TEST_F(Import, AReimportReplacesTheFileWithoutTouchingTheOneAnEngineHasOpen) {
  const auto source = source_dir_ / "model.gguf";
  write_file(source, "first version");
  ASSERT_TRUE(import(source));
  const auto copy = models_dir_ / "custom-model.gguf";
  const int engine_view = ::open(copy.c_str(), O_RDONLY);  // as a running engine holds it
  ASSERT_GE(engine_view, 0);

  write_file(source, "second, longer version");
  auto again = import(source);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key, "custom-model");
  EXPECT_EQ(read_file(copy), "second, longer version");

  // Zeroed, and 64 bytes is larger than either version, so one pread from offset 0 reads the whole
  // first copy.
  char seen[64] = {};
  const ssize_t count = ::pread(engine_view, seen, sizeof seen, 0);
  ::close(engine_view);
  // The max turns a failed pread (-1) into an empty string instead of a huge size_t length.
  EXPECT_EQ(std::string(seen, static_cast<std::size_t>(std::max<ssize_t>(count, 0))), "first version");
}

// The key comes from the link's own name, "linked", not from its target "real.bin"; the copy is a
// regular file holding the target's bytes.
TEST_F(Import, ALinkAtTheSourceIsFollowed) {
  write_file(source_dir_ / "real.bin", "through a link");
  fs::create_symlink(source_dir_ / "real.bin", source_dir_ / "linked.gguf");
  auto model = import(source_dir_ / "linked.gguf");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->key, "custom-linked");
  EXPECT_FALSE(fs::is_symlink(models_dir_ / "custom-linked.gguf"));
  EXPECT_EQ(read_file(models_dir_ / "custom-linked.gguf"), "through a link");
}

// A directory named like a model and a path that does not exist both fail as "io", and neither
// leaves a partial file in the models directory.
TEST_F(Import, AFailedCopyLeavesNothingBehind) {
  fs::create_directories(source_dir_ / "folder.gguf");
  auto from_directory = import(source_dir_ / "folder.gguf");
  ASSERT_FALSE(from_directory);
  EXPECT_EQ(error_code(from_directory.error()), "io");

  auto missing = import(source_dir_ / "missing.gguf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_display(missing.error()), "io: No such file or directory");
  EXPECT_TRUE(model_dir_names().empty());
}

// Only a regular file is read: a link to an endless device would fill the disk, a named
// pipe without a writer would hang the task.
TEST_F(Import, WhatIsNoRegularFileIsRefusedBeforeItIsRead) {
  fs::create_symlink("/dev/zero", source_dir_ / "zeros.gguf");
  ASSERT_EQ(::mkfifo((source_dir_ / "pipe.gguf").c_str(), 0600), 0);
  fs::create_directories(source_dir_ / "folder.gguf");
  // SCOPED_TRACE tags any failure inside the loop with the entry that caused it.
  for (const char* name : {"zeros.gguf", "pipe.gguf", "folder.gguf"}) {
    SCOPED_TRACE(name);
    auto model = import(source_dir_ / name);
    ASSERT_FALSE(model);
    // The link to a device, the pipe and the directory all give the same error text.
    EXPECT_EQ(error_display(model.error()), "io: not a regular file: Invalid argument");
  }
  EXPECT_TRUE(model_dir_names().empty());
}

// The extension is checked before anything is created, so the refusal leaves the models directory
// empty.
TEST_F(Import, ANonGgufFileCreatesNothing) {
  write_file(source_dir_ / "notes.txt", "text");
  auto model = import(source_dir_ / "notes.txt");
  ASSERT_FALSE(model);
  EXPECT_EQ(error_display(model.error()), "unsupported_file: only .gguf files can be imported");
  EXPECT_TRUE(model_dir_names().empty());
}

// Both files match the staging pattern. One is held under an exclusive flock, as an import in
// progress would hold it, and the other is not.
TEST_F(Import, AStagingFileACrashLeftIsSweptButOneInUseIsNot) {
  write_file(models_dir_ / ".import-left-by-a-crash.tmp", "half a copy");
  const auto in_use = models_dir_ / ".import-in-use.tmp";
  write_file(in_use, "being written");
  // flock does not need write access, so a read-only descriptor is enough to hold the lock.
  const int holder = ::open(in_use.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);  // as a running import holds it

  // Neither lists as a model meanwhile.
  EXPECT_TRUE(scan_model_dir(models_dir_, {}).empty());

  write_file(source_dir_ / "model.gguf", "bytes");
  ASSERT_TRUE(import(source_dir_ / "model.gguf"));
  ::close(holder);
  // The unlocked leftover was removed during the import, and the locked one survived.
  // ".import-in-use.tmp" sorts first because '.' comes before 'c'.
  EXPECT_EQ(model_dir_names(), (std::vector<std::string>{".import-in-use.tmp", "custom-model.gguf"}));
}

// A match needs the leading dot, the ".import-" prefix, a non-empty middle and the ".tmp" suffix.
TEST(ImportStagingName, OnlyTheStagingPatternMatches) {
  EXPECT_TRUE(is_import_staging_name(".import-0b7c.tmp"));
  EXPECT_FALSE(is_import_staging_name(".import-.tmp"));
  EXPECT_FALSE(is_import_staging_name("import-0b7c.tmp"));
  EXPECT_FALSE(is_import_staging_name("custom-x.gguf"));
  EXPECT_FALSE(is_import_staging_name("custom-x.gguf.part"));
}

}  // namespace
}  // namespace orvek::models
