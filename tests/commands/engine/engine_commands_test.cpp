// The engine's interface commands through the program's own command table.
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/invoke_handler.hpp"
#include "models/engine/lifecycle.hpp"
#include "models/engine/supervisor_rig.hpp"
#include "state/app_state.hpp"
#include "support/answer_recorder.hpp"
#include "support/temp_dir.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;

class EngineCommands : public ::testing::Test {
 protected:
  // The fake engine is placed as "healthy", the supervisor writes to the temporary logs directory,
  // and an empty model file is written; the handler always answers the same shared state.
  EngineCommands() {
    fs::path executable = test::place_fake_engine(dir_.path() / "engine", "healthy");
    state_->engine = test::make_supervisor(dir_.path() / "logs", executable);
    test::write_file(model_, "");
    handler_ = invoke_handler([state = state_] { return state; });
  }

  // Runs one command with an empty argument object and reads its single answer from a fresh
  // recorder.
  nlohmann::json call(const std::string& command) {
    auto recorder = std::make_shared<test::AnswerRecorder>();
    shell::Invocation invocation{.command = command, .arguments = nlohmann::json::object(), .responder = recorder,
                                 .channels = nullptr};
    EXPECT_TRUE(handler_(invocation)) << command;
    auto [value, resolved] = recorder->one();
    // A rejection is wrapped under "rejected" so it cannot equal a resolved value.
    return resolved ? value : nlohmann::json{{"rejected", value}};
  }

  test::TempDir dir_;
  // The file name carries the key "m@Q4" that the launch below uses.
  fs::path model_ = dir_.path() / "m@Q4.gguf";
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::function<bool(shell::Invocation&)> handler_;
};

TEST_F(EngineCommands, StatusPrepareAndStopAnswerThroughTheTable) {
  std::string binary = (dir_.path() / "engine" / "llama-server").string();
  nlohmann::json idle = {{"available", true}, {"ready", true},  {"binary", binary},
                         {"backend", "cpu"},  {"chat", nullptr}, {"embedding", nullptr}};
  // With nothing launched yet, prepare_engine answers the idle status: both roles null.
  EXPECT_EQ(call("prepare_engine"), idle);

  // The embedding engine is started through the lifecycle call directly, not through a command, so
  // the status has a running role to report.
  auto connection = models::ensure_engine_running(
      *state_->engine, models::EngineRole::embedding,
      models::LaunchOptions{.model_key = "m@Q4", .model_path = model_, .context_size = 512, .threads = 1});
  ASSERT_TRUE(connection) << error_display(connection.error());
  nlohmann::json running = call("get_engine_status");
  EXPECT_EQ(running["embedding"]["modelKey"], "m@Q4");
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(running["embedding"]["port"].get<int>()), connection->base_url);
  // The fake engine records its own pid, so the test can check that stop_engine really ended the
  // process.
  pid_t pid = test::fake_invocation(dir_.path() / "engine")["pid"].get<pid_t>();

  // stop_engine answers null, the process is gone, and the status returns to the idle form.
  EXPECT_EQ(call("stop_engine"), nullptr);
  EXPECT_TRUE(test::process_gone(pid));
  EXPECT_EQ(call("get_engine_status"), idle);
}

}  // namespace
}  // namespace orvek
