// The model commands as the page reaches them: through the command table and the handler.
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/invoke_handler.hpp"
#include "models/catalog/catalog.hpp"
#include "models/device/device.hpp"
#include "state/app_state.hpp"
#include "support/answer_recorder.hpp"
#include "support/temp_dir.hpp"

namespace orvek {
namespace {

// Runs one command with empty arguments and no channel sink. It expects the handler to accept the
// name and returns the single recorded answer paired with whether it resolved.
std::pair<nlohmann::json, bool> call(const std::function<bool(shell::Invocation&)>& handler, std::string name) {
  auto responder = std::make_shared<test::AnswerRecorder>();
  shell::Invocation invocation{std::move(name), nlohmann::json::object(), responder, nullptr};
  EXPECT_TRUE(handler(invocation));
  return responder->one();
}

// get_hardware_info takes no state: it answers before any state has been managed.
TEST(ModelCommandRows, HardwareInfoAnswersInlineWithoutStateOrArguments) {
  // A state provider that fails the test if called, proving get_hardware_info never asks for
  // state.
  auto handler = invoke_handler([]() -> std::shared_ptr<AppState> {
    ADD_FAILURE() << "get_hardware_info reached for the shared state";
    return nullptr;
  });
  // An empty object and one with an unknown key must give the same answer shape.
  for (nlohmann::json arguments : {nlohmann::json::object(), nlohmann::json{{"ignored", 1}}}) {
    auto responder = std::make_shared<test::AnswerRecorder>();
    shell::Invocation invocation{"get_hardware_info", arguments, responder, nullptr};
    ASSERT_TRUE(handler(invocation));
    ASSERT_EQ(responder->count(), 1u);  // inline: answered before the handler returned
    auto [info, resolved] = responder->one();
    EXPECT_TRUE(resolved);
    // Exactly 15 fields, so an added or dropped field shows up here.
    EXPECT_EQ(info.size(), 15u);
    EXPECT_EQ(info["os"], "linux");
    EXPECT_EQ(info["arch"], "x86_64");
    EXPECT_GE(info["logicalCores"].get<std::uint64_t>(), 1u);
    EXPECT_TRUE(info["engineBackend"] == "cpu" || info["engineBackend"] == "vulkan");
    // gpuName is null exactly when the backend is the CPU one.
    EXPECT_EQ(info["gpuName"].is_null(), info["engineBackend"] == "cpu");
  }
}

// The writable models directory is only named, not created. The read-only shared one exists, and
// the catalogue is the built-in one.
class ModelCommandRowsWithState : public ::testing::Test {
 protected:
  ModelCommandRowsWithState() {
    state_->paths.models_dir = temp_.path() / "models";
    state_->paths.models_read_dir = temp_.path() / "shared";
    std::filesystem::create_directories(*state_->paths.models_read_dir);
    *state_->catalog.write() = models::load_builtin_catalog();
  }
  std::function<bool(shell::Invocation&)> handler() {
    // The provider hands out the same shared state each call, so changes made between calls are
    // seen.
    return invoke_handler([state = state_] { return state; });
  }
  test::TempDir temp_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
};

TEST_F(ModelCommandRowsWithState, RecommendationForTheMachine) {
  // Fixed memory figures replace the machine's: 16 GiB total, 10 GiB available.
  models::override_device_sources([] {
    models::DeviceSources sources;
    sources.meminfo = "MemTotal: 16777216 kB\nMemAvailable: 10485760 kB\n";  // 16 GiB, 10 free
    return sources;
  });
  auto [answer, resolved] = call(handler(), "get_recommendation");
  // The override is cleared right after the call so later tests read the real device sources.
  models::override_device_sources({});
  EXPECT_TRUE(resolved);
  EXPECT_EQ(answer, nlohmann::json::parse(R"({"modelId":"qwen3-4b-instruct-2507","quant":"Q4_K_M",)"
                                          R"("sizeBytes":2497281120,"warning":null})"));

  // When the default chat model names no catalogue entry, the recommendation answers null.
  state_->catalog.write()->default_chat_model = "absent";
  EXPECT_TRUE(call(handler(), "get_recommendation").first.is_null());
}

TEST_F(ModelCommandRowsWithState, InstalledModelsFromBothDirectories) {
  EXPECT_EQ(call(handler(), "list_installed_models").first, nlohmann::json::array());  // no writable directory yet

  std::filesystem::create_directories(state_->paths.models_dir);
  // A key@quant file in the writable directory is matched to its catalogue entry. A loose file in
  // the shared directory is listed as custom and read-only. Writable entries come first, and
  // sizeBytes 4 is the length of "mine".
  std::ofstream(state_->paths.models_dir / "gemma-3-4b-it@Q4_K_M.gguf") << "gg";
  std::ofstream(*state_->paths.models_read_dir / "mine.gguf") << "mine";
  auto [listed, resolved] = call(handler(), "list_installed_models");
  EXPECT_TRUE(resolved);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["key"], "gemma-3-4b-it@Q4_K_M");
  EXPECT_EQ(listed[0]["name"], "Gemma 3 4B");
  EXPECT_EQ(listed[0]["readOnly"], false);
  EXPECT_EQ(listed[1]["key"], "mine");
  EXPECT_EQ(listed[1]["custom"], true);
  EXPECT_EQ(listed[1]["readOnly"], true);
  EXPECT_EQ(listed[1]["sizeBytes"], 4);
}

}  // namespace
}  // namespace orvek
