// delete_model: the refusals, the files it removes, the settings it clears, and the
// engine it stops (the real llama-server with a tiny model).
#include "models/downloads/deletion.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "models/downloads/download_rig.hpp"
#include "models/engine/lifecycle.hpp"
#include "models/engine/status.hpp"
#include "support/engine_paths.hpp"
#include "support/program_process.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Runs a real EngineSupervisor, with a log directory, an HTTP client and the test engine
// executable. Settings are kept in an in-memory map.
class Deletion : public ::testing::Test {
 protected:
  Deletion() {
    fs::create_directories(models_dir_);
    fs::create_directories(dir_.path() / "logs");
    supervisor_ = std::make_unique<EngineSupervisor>(dir_.path() / "logs", std::make_shared<net::HttpClient>(),
                                                     test::engine_executable());
  }

  // The read hook uses operator[], so an unset key reads as an empty string and is inserted into
  // the map.
  DeletionContext context() {
    return DeletionContext{
        .supervisor = *supervisor_,
        .models_dir = models_dir_,
        .models_read_dir = read_dir_,
        .settings = {.read = [this](std::string_view key) { return settings_[std::string(key)]; },
                     .write = [this](std::string_view key, std::string_view value) -> Status {
                       // Writes always succeed, so every refusal in these tests comes from
                       // delete_model itself.
                       settings_[std::string(key)] = std::string(value);
                       return {};
                     }},
    };
  }
  Status remove(std::string_view key) { return delete_model(context(), key); }

  test::TempDir dir_;
  fs::path models_dir_ = dir_.path() / "models";
  // Empty unless a test sets it, so by default there is no read-only model directory.
  std::optional<fs::path> read_dir_;
  // Declared after dir_, so it is destroyed before the temporary directory it logs into.
  std::unique_ptr<EngineSupervisor> supervisor_;
  std::map<std::string, std::string> settings_;
};

// A key maps to key + ".gguf" and its ".part" file in the writable directory.
TEST_F(Deletion, TheModelFileAndItsPartFileGoAndOnlyTheSettingsNamingItAreCleared) {
  write_file(models_dir_ / "a@Q4.gguf", "model");
  write_file(models_dir_ / "a@Q4.gguf.part", "partial");
  write_file(models_dir_ / "b@Q4.gguf", "other");
  settings_["activeModel"] = "a@Q4";
  settings_["embeddingModel"] = "b@Q4";

  ASSERT_TRUE(remove("a@Q4"));
  EXPECT_FALSE(fs::exists(models_dir_ / "a@Q4.gguf"));
  EXPECT_FALSE(fs::exists(models_dir_ / "a@Q4.gguf.part"));
  EXPECT_TRUE(fs::exists(models_dir_ / "b@Q4.gguf"));
  // Only settings whose value equals the deleted key are emptied; embeddingModel names another
  // model and survives.
  EXPECT_EQ(settings_["activeModel"], "");
  EXPECT_EQ(settings_["embeddingModel"], "b@Q4");
}

TEST_F(Deletion, RefusalsRemoveNothing) {
  read_dir_ = dir_.path() / "shared";
  fs::create_directories(*read_dir_);
  write_file(*read_dir_ / "shared@Q4.gguf", "read-only");
  write_file(dir_.path() / "elsewhere.bin", "outside");
  fs::create_symlink(*read_dir_ / "shared@Q4.gguf", models_dir_ / "into-shared@Q4.gguf");
  fs::create_symlink(dir_.path() / "elsewhere.bin", models_dir_ / "outside@Q4.gguf");
  write_file(models_dir_ / "gone@Q4.gguf.part", "partial");
  fs::create_directory(models_dir_ / "folder@Q4.gguf");

  // Each case gets code read_only_model. Refused are: a model only in the read-only directory, a
  // key with only a part file, a directory, a key containing a slash, a link into the read-only
  // directory, and a link leaving the profile.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"shared@Q4", "that model is not in this profile's writable model directory"},
      {"gone@Q4", "that model is not in this profile's writable model directory"},
      {"folder@Q4", "that model is not in this profile's writable model directory"},
      {"org/model@Q4", "that model is not in this profile's writable model directory"},
      {"into-shared@Q4", "refusing to delete a model from the read-only model directory"},
      {"outside@Q4", "refusing to delete a model file outside this profile"},
  };
  for (const auto& [key, message] : cases) {
    auto removed = remove(key);
    ASSERT_FALSE(removed) << key;
    EXPECT_EQ(error_display(removed.error()), "read_only_model: " + message) << key;
  }
  // After all the refusals, the link targets, the links and the lone part file are untouched.
  EXPECT_EQ(read_file(*read_dir_ / "shared@Q4.gguf"), "read-only");
  EXPECT_EQ(read_file(dir_.path() / "elsewhere.bin"), "outside");
  EXPECT_TRUE(fs::is_symlink(models_dir_ / "into-shared@Q4.gguf"));
  EXPECT_TRUE(fs::is_symlink(models_dir_ / "outside@Q4.gguf"));
  EXPECT_EQ(read_file(models_dir_ / "gone@Q4.gguf.part"), "partial");
}

TEST_F(Deletion, ALinkInsideTheModelDirectoryIsRemovedItselfNotItsTarget) {
  write_file(models_dir_ / "target.bin", "kept");
  fs::create_symlink(models_dir_ / "target.bin", models_dir_ / "alias@Q4.gguf");
  ASSERT_TRUE(remove("alias@Q4"));
  // symlink_status is used so that the link itself is tested, not whether its target exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(models_dir_ / "alias@Q4.gguf")));
  EXPECT_EQ(read_file(models_dir_ / "target.bin"), "kept");
}

TEST_F(Deletion, DeletingTheModelOfARunningEngineStopsItFirst) {
  const std::string key = "tiny-chat@F32";
  const fs::path model = models_dir_ / (key + ".gguf");
  fs::copy_file(test::tiny_model(test::TinyModel::chat), model);
  settings_["activeModel"] = key;
  settings_["embeddingModel"] = "other@Q8_0";

  auto connection = ensure_engine_running(
      *supervisor_, EngineRole::chat,
      LaunchOptions{.model_key = key, .model_path = model, .context_size = 512, .threads = 2});
  ASSERT_TRUE(connection) << error_display(connection.error());
  pid_t pid = -1;
  {
    // The slot's process is read under the slot mutex, the same lock that guards the process
    // within the supervisor.
    std::lock_guard hold(supervisor_->slot(EngineRole::chat).mutex);
    pid = supervisor_->slot(EngineRole::chat).process->child.pid();
  }

  ASSERT_TRUE(remove(key));
  // The engine process is gone by the time delete_model returns, so it is stopped before the file
  // is removed.
  EXPECT_TRUE(test::process_gone(pid));
  EXPECT_FALSE(engine_status_snapshot(*supervisor_).chat);
  EXPECT_FALSE(fs::exists(model));
  EXPECT_EQ(settings_["activeModel"], "");
  EXPECT_EQ(settings_["embeddingModel"], "other@Q8_0");
}

TEST_F(Deletion, AnEngineOfAnotherModelKeepsRunningAndARefusedKeyStillStopsItsEngine) {
  const fs::path model = models_dir_ / "tiny-chat@F32.gguf";
  fs::copy_file(test::tiny_model(test::TinyModel::chat), model);
  ASSERT_TRUE(ensure_engine_running(
      *supervisor_, EngineRole::chat,
      LaunchOptions{.model_key = "tiny-chat@F32", .model_path = model, .context_size = 512, .threads = 2}));

  // A refused key belonging to another model leaves the running chat engine alone.
  ASSERT_FALSE(remove("absent@Q4"));
  EXPECT_TRUE(engine_status_snapshot(*supervisor_).chat);

  // A running engine whose model file is not in the writable directory is stopped before
  // the refusal.
  fs::remove(model);
  auto refused = remove("tiny-chat@F32");
  ASSERT_FALSE(refused);
  // The error carries the read_only_model code even though an engine was stopped on the way.
  EXPECT_TRUE(has_code(refused.error(), "read_only_model"));
  EXPECT_FALSE(engine_status_snapshot(*supervisor_).chat);
}

}  // namespace
}  // namespace orvek::models
