// No engine outlives the program: the real program with the real engine and the tiny chat
// model, killed the way a crash ends it, and started again on a profile an earlier run left
// an engine running for. Needs scripts/run-tests (WebKitWebDriver under Xvfb, the keyring).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/child_process.hpp"
#include "core/process_facts.hpp"
#include "models/engine/engine_record.hpp"
#include "models/resources/processes.hpp"
#include "support/engine_paths.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/loopback_port.hpp"
#include "support/program_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_profile.hpp"
#include "support/tiny_model.hpp"
#include "support/webdriver_session.hpp"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kProgram = fs::path(ORVEK_BUILD_DIR) / "orvekchat";
constexpr std::string_view kTinyChatKey = "tiny-chat@F32";

std::vector<std::string> profile_environment(const fs::path& root) {
  return {"ORVEK_PROFILE=test", "ORVEK_DATA_DIR=" + root.string()};
}

// The state letter of /proc/<pid>/stat, or none when there is no such process.
std::optional<char> process_state(pid_t pid) {
  const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return std::nullopt;
  return stat[name_end + 2];
}

// The process that started at `start_time` with this pid has ended: gone, or a zombie
// nobody has collected yet.
bool ended(pid_t pid, std::uint64_t start_time) {
  if (process_start_time(pid) != start_time) return true;
  const auto state = process_state(pid);
  return !state || *state == 'Z' || *state == 'X';
}

// The engines the program runs: its children running the build's llama-server.
std::vector<pid_t> engines_of(pid_t program) {
  std::vector<pid_t> engines;
  std::error_code ignored;
  const fs::path engine = fs::canonical(engine_executable(), ignored);
  for (const auto& process : models::read_process_table()) {
    if (process.parent == program && process_executable(process.pid) == engine) engines.push_back(process.pid);
  }
  return engines;
}

TEST(EngineLifetime, TheProgramKilledAfterAReplyLeavesNoEngineOfItsOwn) {
  TempDir dir;
  TempDir logs;
  const fs::path root = marked_test_profile(dir.path());
  fs::create_directories(root / "models");
  fs::copy_file(tiny_model(TinyModel::chat), root / "models" / (std::string(kTinyChatKey) + ".gguf"));

  WebDriverSession session(kProgram, profile_environment(root), logs.path());
  ASSERT_TRUE(session.open()) << session.failure();
  ASSERT_TRUE(session.invoke("set_setting", {{"key", "activeModel"}, {"value", kTinyChatKey}}).contains("ok"));
  // Few engine threads: on a busy machine many spinning threads slow the tiny model to a crawl.
  ASSERT_TRUE(session.invoke("set_setting", {{"key", "threads"}, {"value", "2"}}).contains("ok"));
  auto preset = session.invoke("list_assistants")["ok"][0];
  preset["maxTokens"] = 16;
  ASSERT_TRUE(session.invoke("save_assistant", {{"assistant", preset}}).contains("ok"));
  const auto conversation = session.invoke("create_conversation");
  ASSERT_TRUE(conversation.contains("ok")) << conversation;

  session.start_channel_call("send_message",
                             {{"conversationId", conversation["ok"]["id"]}, {"content", "Tell me a story"}});
  const auto reply = session.channel_call_outcome();
  ASSERT_TRUE(reply.is_object() && reply.contains("answer")) << reply;
  bool done = false;
  for (const auto& envelope : reply["got"]) done = done || envelope.value("message", nlohmann::json())["type"] == "done";
  ASSERT_TRUE(done) << reply;

  const auto program = program_for_profile(kProgram, root);
  ASSERT_TRUE(program);
  const std::vector<pid_t> engines = engines_of(*program);
  ASSERT_EQ(engines.size(), 1u) << "the reply came from one engine of the program's";
  const auto engine_started = process_start_time(engines[0]);
  ASSERT_TRUE(engine_started);

  ASSERT_EQ(::kill(*program, SIGKILL), 0);
  ASSERT_TRUE(process_gone(*program));
  EXPECT_TRUE(eventually([&] { return ended(engines[0], *engine_started); }))
      << "the engine outlived its program";
}

// The real engine as an earlier run of the profile would have left it after a crash: its
// key file in the profile, its port, and a record naming it and a program that is gone.
class LeftEngine {
 public:
  LeftEngine(const fs::path& root, const fs::path& model) {
    const fs::path keys = root / "logs" / "keys";
    fs::create_directories(keys);
    key_file_ = keys / "llama-chat-00112233445566778899aabbccddeeff.key";
    write_file(key_file_, std::string(64, 'a') + "\n");
    fs::permissions(key_file_, fs::perms::owner_read | fs::perms::owner_write);
    port_ = static_cast<std::uint16_t>(free_loopback_port());
    auto child = orvek::ChildProcess::spawn(orvek::SpawnRequest{
        .program = engine_executable(),
        .arguments = {"-m", model.string(), "--host", "127.0.0.1", "--port", std::to_string(port_), "-c", "512", "-t",
                      "1", "--no-webui", "--api-key-file", key_file_.string()},
        .environment = {"LD_LIBRARY_PATH=" + engine_executable().parent_path().string()},
        // A crash of this test must leave no engine behind either.
        .ends_with_program = true});
    if (!child) throw std::runtime_error(error_display(child.error()));
    child_.emplace(std::move(*child));
  }

  orvek::ChildProcess& child() { return *child_; }
  const fs::path& key_file() const { return key_file_; }
  std::uint16_t port() const { return port_; }

 private:
  fs::path key_file_;
  std::uint16_t port_ = 0;
  std::optional<orvek::ChildProcess> child_;
};

TEST(EngineLifetime, AnEngineLeftByAnEarlierRunIsEndedAtTheNextStartAndAnotherLlamaServerIsNot) {
  TempDir dir;
  TempDir logs;
  const fs::path root = marked_test_profile(dir.path());
  const auto owner = ended_process_identity();

  LeftEngine left(root, tiny_model(TinyModel::chat));
  const pid_t engine = left.child().pid();
  models::EngineRecord record{.pid = engine,
                              .start_time = process_start_time(engine).value_or(0),
                              .executable = process_executable(engine).value_or(""),
                              .key_file = left.key_file(),
                              .port = left.port(),
                              .owner_pid = owner.first,
                              .owner_start_time = owner.second};
  write_file(models::engine_record_path(root / "logs", models::EngineRole::chat), models::engine_record_text(record));

  // A harmless program of the same name, which a record of the other role names as if its
  // pid had been the engine's.
  fs::create_directories(dir.path() / "bin");
  fs::copy_file("/bin/sleep", dir.path() / "bin" / "llama-server");
  auto namesake = orvek::ChildProcess::spawn(orvek::SpawnRequest{
      .program = dir.path() / "bin" / "llama-server", .arguments = {"600"}, .ends_with_program = true});
  ASSERT_TRUE(namesake.has_value());
  record.pid = namesake->pid();
  record.start_time = process_start_time(namesake->pid()).value_or(0);
  record.executable = process_executable(namesake->pid()).value_or("");
  write_file(models::engine_record_path(root / "logs", models::EngineRole::embedding),
             models::engine_record_text(record));

  WebDriverSession session(kProgram, profile_environment(root), logs.path());
  ASSERT_TRUE(session.open()) << session.failure();

  // The start-up ends it before the window opens.
  auto status = left.child().wait_for(30s);
  ASSERT_TRUE(status.has_value() && status->has_value()) << "the left engine still runs";
  EXPECT_EQ(exit_status_text(**status), "signal: 9 (SIGKILL)");
  EXPECT_TRUE(still_runs(*namesake));
  const std::string log = read_file(root / "logs" / "orvek.log");
  EXPECT_NE(log.find("ended the chat engine an earlier run left running (pid " + std::to_string(engine) +
                     ", port " + std::to_string(left.port()) + ")"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("ended the embedding engine"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(models::engine_record_path(root / "logs", models::EngineRole::chat)));
}

}  // namespace
}  // namespace orvek::test
