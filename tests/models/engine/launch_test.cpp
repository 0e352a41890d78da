// Launch, reuse, fallback, time-outs and stops, against the stand-in engine, which does on
// demand what the real one will not.
#include "models/engine/lifecycle.hpp"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/loopback_port.hpp"
#include "models/engine/launch.hpp"
#include "models/engine/status.hpp"
#include "models/engine/supervisor_rig.hpp"
#include "support/eventually.hpp"
#include "support/loopback_port.hpp"
#include "support/temp_dir.hpp"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FakeEngineLaunch : public ::testing::Test {
 protected:
  // The launch checks that the model file exists before it starts anything, so a file must be
  // there even though the fake engine never reads it.
  FakeEngineLaunch() { test::write_file(model_, "not read by the stand-in"); }

  // Each call installs a fake engine with the given behaviour in the CPU directory and builds a
  // new supervisor that points at it.
  void use_fake(const std::string& behaviour, EngineTimings timings = {}) {
    fs::path executable = test::place_fake_engine(cpu_dir_, behaviour);
    supervisor_ = test::make_supervisor(log_dir_, executable, timings);
  }
  LaunchOptions options(std::uint32_t threads = 2) const {
    return LaunchOptions{.model_key = "tiny@Q8_0", .model_path = model_, .context_size = 1024, .threads = threads};
  }
  std::vector<fs::path> key_files() const { return test::directory_entries(supervisor_->keys_dir()); }
  // The fake engine rewrites invocation.json at each start, so this reads the pid of the latest
  // launch from that directory.
  pid_t fake_pid(const fs::path& dir) const { return test::fake_invocation(dir)["pid"].get<pid_t>(); }

  test::TempDir dir_;
  fs::path log_dir_ = dir_.path() / "logs";
  fs::path cpu_dir_ = dir_.path() / "cpu";
  fs::path gpu_dir_ = dir_.path() / "gpu";
  fs::path model_ = dir_.path() / "tiny@Q8_0.gguf";
  std::unique_ptr<EngineSupervisor> supervisor_;
};

TEST_F(FakeEngineLaunch, TheHealthWaitSendsTheKeyAndOutlastsUnreadyAnswers) {
  // Three 503 answers and then 200 only for a request with the key: success shows the wait retries
  // past the 503s and sends the key.
  use_fake("slow-health 3");
  auto connection = ensure_engine_running(*supervisor_, EngineRole::chat, options());
  ASSERT_TRUE(connection) << error_display(connection.error());
  EXPECT_TRUE(connection->base_url.starts_with("http://127.0.0.1:"));
  ASSERT_TRUE(connection->key.has_value());
  EXPECT_EQ(connection->key->size(), 64u);
  // The stand-in answers 200 only to a request that carries its key.
  auto status = engine_status_snapshot(*supervisor_);
  ASSERT_TRUE(status.chat.has_value());
  // The URL uses the same port that the status snapshot reports for the chat engine.
  EXPECT_EQ(connection->base_url, "http://127.0.0.1:" + std::to_string(status.chat->port));
}

TEST_F(FakeEngineLaunch, TheChildGetsNoKeyVariablesAndItsOwnDirectoryFirstInTheLibraryPath) {
  use_fake("healthy");
  // Set in this process so the child inherits them. They are unset before any ASSERT, so a failure
  // cannot leave them set for later tests.
  setenv("LLAMA_API_KEY", "leak", 1);
  setenv("LLAMA_ARG_API_KEY_FILE", "/leak", 1);
  setenv("LD_LIBRARY_PATH", "/opt/a::/opt/b", 1);
  auto connection = ensure_engine_running(*supervisor_, EngineRole::chat, options());
  unsetenv("LLAMA_API_KEY");
  unsetenv("LLAMA_ARG_API_KEY_FILE");
  unsetenv("LD_LIBRARY_PATH");
  ASSERT_TRUE(connection) << error_display(connection.error());

  std::vector<std::string> environment = test::fake_invocation(cpu_dir_)["environment"];
  for (const auto& entry : environment) {
    EXPECT_FALSE(entry.starts_with("LLAMA_API_KEY=") || entry.starts_with("LLAMA_ARG_API_KEY")) << entry;
  }
  // The "::" in the inherited value is gone and the fake engine's own directory comes first.
  EXPECT_NE(std::find(environment.begin(), environment.end(),
                      "LD_LIBRARY_PATH=" + cpu_dir_.string() + ":/opt/a:/opt/b"),
            environment.end());
}

TEST_F(FakeEngineLaunch, HealthChecksNeverGoThroughAProxy) {
  // The 60 s limit leaves room for the checks, so only proxy use could make this launch fail.
  use_fake("healthy", EngineTimings{.health_limit = 60s});
  // A proxy that would refuse every connection: a check sent through it could never succeed.
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  auto connection = ensure_engine_running(*supervisor_, EngineRole::chat, options());
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("ALL_PROXY");
  EXPECT_TRUE(connection) << error_display(connection.error());
}

TEST_F(FakeEngineLaunch, AnEarlyExitQuotesTheLastEightLogLinesWithTheKeyRedacted) {
  use_fake("crash");
  auto connection = ensure_engine_running(*supervisor_, EngineRole::chat, options());
  ASSERT_FALSE(connection);
  EXPECT_EQ(error_display(connection.error()),
            "engine_failed: llama-server exited (exit status: 3): line 5\nline 6\nline 7\nline 8\nline 9\nline 10\n"
            "line 11 loaded key [redacted] from file\nline 12");
  // A failed launch removes its key file and leaves the chat slot empty.
  EXPECT_TRUE(key_files().empty());
  EXPECT_TRUE(fs::exists(log_dir_ / "llama-chat.log"));  // the engine log stays
  EXPECT_FALSE(engine_status_snapshot(*supervisor_).chat.has_value());
}

TEST_F(FakeEngineLaunch, AGpuBuildThatFailsIsRetriedOnceOnTheCpuBuildWhichThenStays) {
  use_fake("healthy");
  fs::path gpu = test::place_fake_engine(gpu_dir_, "crash");
  fs::path cpu = cpu_dir_ / "llama-server";
  // The GPU build crashes and the CPU fallback is healthy.
  supervisor_->replace_location(EngineLocation{.executable = gpu, .cpu_fallback = cpu, .backend = EngineBackend::vulkan});

  auto connection = ensure_engine_running(*supervisor_, EngineRole::chat, options());
  ASSERT_TRUE(connection) << error_display(connection.error());
  std::vector<std::string> gpu_arguments = test::fake_invocation(gpu_dir_)["arguments"];
  std::vector<std::string> cpu_arguments = test::fake_invocation(cpu_dir_)["arguments"];
  // Index 11 is "-ngl", and its value shows which build each process was: 99 on the GPU and 0 on
  // the CPU retry.
  EXPECT_EQ(gpu_arguments[11], "-ngl");
  EXPECT_EQ(gpu_arguments[12], "99");
  EXPECT_EQ(cpu_arguments[12], "0");

  // After the fallback the location becomes the CPU build with no further fallback, so later
  // launches do not try the GPU first.
  EngineLocation now = supervisor_->location();
  EXPECT_EQ(now.executable, cpu);
  EXPECT_EQ(now.cpu_fallback, std::nullopt);
  EXPECT_EQ(now.backend, EngineBackend::cpu);
  EXPECT_EQ(engine_status_snapshot(*supervisor_).backend, EngineBackend::cpu);

  // The next request reuses the CPU engine: nothing is started again.
  pid_t first = fake_pid(cpu_dir_);
  auto again = ensure_engine_running(*supervisor_, EngineRole::chat, options());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->base_url, connection->base_url);
  // The same pid means the running CPU engine was reused and no new process was started.
  EXPECT_EQ(fake_pid(cpu_dir_), first);
}

TEST_F(FakeEngineLaunch, WhenTheCpuRetryFailsTooTheCallerSeesTheGpuError) {
  // The CPU build never becomes healthy, and its 1 s limit keeps the failing retry short.
  use_fake("never-healthy", EngineTimings{.health_limit = 1s});
  fs::path gpu = test::place_fake_engine(gpu_dir_, "crash");
  EngineLocation gpu_location{.executable = gpu, .cpu_fallback = cpu_dir_ / "llama-server",
                              .backend = EngineBackend::vulkan};
  supervisor_->replace_location(gpu_location);
  auto connection = ensure_engine_running(*supervisor_, EngineRole::chat, options());
  ASSERT_FALSE(connection);
  // When both builds fail, the GPU error is reported and the location is not switched.
  EXPECT_TRUE(error_display(connection.error()).starts_with("engine_failed: llama-server exited (exit status: 3)"));
  EXPECT_TRUE(fs::exists(cpu_dir_ / "invocation.json"));  // the retry ran
  EXPECT_EQ(supervisor_->location().executable, gpu);
  EXPECT_TRUE(key_files().empty());
}

TEST_F(FakeEngineLaunch, AMissingModelOnTheGpuIsNotRetried) {
  use_fake("healthy");
  fs::path gpu = test::place_fake_engine(gpu_dir_, "healthy");
  supervisor_->replace_location(
      EngineLocation{.executable = gpu, .cpu_fallback = cpu_dir_ / "llama-server", .backend = EngineBackend::vulkan});
  // With the model file missing, the launch fails as no_model before any process starts, so there
  // is no CPU retry and the backend stays vulkan.
  fs::remove(model_);
  auto connection = ensure_engine_running(*supervisor_, EngineRole::chat, options());
  ASSERT_FALSE(connection);
  EXPECT_EQ(error_display(connection.error()), "no_model: model file missing: " + model_.string());
  EXPECT_FALSE(fs::exists(cpu_dir_ / "invocation.json"));
  EXPECT_EQ(supervisor_->location().backend, EngineBackend::vulkan);
}

TEST_F(FakeEngineLaunch, OptionsWithoutAModelPathFailWithTheKey) {
  use_fake("healthy");
  LaunchOptions no_path = options();
  no_path.model_path.reset();
  auto connection = ensure_engine_running(*supervisor_, EngineRole::chat, no_path);
  ASSERT_FALSE(connection);
  // Without a path, the error names the model key instead.
  EXPECT_EQ(error_display(connection.error()), "no_model: model file missing: tiny@Q8_0");
}

TEST_F(FakeEngineLaunch, WithoutAnExecutableNothingIsCreatedOnDisk) {
  // A supervisor with no executable fails before creating the log or key files, leaving the log
  // directory empty.
  supervisor_ = test::make_supervisor(log_dir_, std::nullopt);
  auto connection = ensure_engine_running(*supervisor_, EngineRole::embedding, options());
  ASSERT_FALSE(connection);
  EXPECT_EQ(error_display(connection.error()), "engine_missing: llama-server binary not found");
  EXPECT_TRUE(test::directory_entries(log_dir_).empty());
}

TEST_F(FakeEngineLaunch, AnEngineThatNeverBecomesHealthyIsKilledAfterTheLimit) {
  // After the 1 s limit the launch gives up and the process it started is killed along with its
  // key file.
  use_fake("never-healthy", EngineTimings{.health_limit = 1s});
  auto connection = ensure_engine_running(*supervisor_, EngineRole::chat, options());
  ASSERT_FALSE(connection);
  EXPECT_EQ(error_display(connection.error()), "engine_failed: timed out while loading the model");
  EXPECT_TRUE(test::process_gone(fake_pid(cpu_dir_)));
  EXPECT_TRUE(key_files().empty());
}

// The engine binds its port a moment after it starts; until then the wait sends nothing.
TEST_F(FakeEngineLaunch, AnEngineThatBindsItsPortLateIsWaitedFor) {
  // The fake engine binds 600 ms after starting, so the launch must keep polling every 50 ms until
  // the port answers.
  use_fake("late-bind 600", EngineTimings{.health_pause = 50ms});
  auto connection = ensure_engine_running(*supervisor_, EngineRole::chat, options());
  EXPECT_TRUE(connection) << error_display(connection.error());
}

// The other program would receive the key with the first health check: it gets no
// connection, and the launch starts again on another port with another key. An engine that
// binds late is still waiting when the other program is seen; one that binds at once may
// already have exited for want of the port.
class PortTakenFirst : public FakeEngineLaunch, public ::testing::WithParamInterface<std::string> {};

TEST_P(PortTakenFirst, TheLaunchStartsAgainOnAnotherPort) {
  // The test holds a listening socket on a loopback port. Only the first port choice returns it,
  // and every later choice is a fresh free port.
  test::HeldLoopbackPort squatter(test::HeldLoopbackPort::Mode::listening);
  int chosen = 0;
  override_engine_port([&] { return chosen++ == 0 ? squatter.port() : choose_loopback_port().value(); });
  use_fake(GetParam(), EngineTimings{.health_pause = 50ms, .health_request = 500ms});
  auto connection = ensure_engine_running(*supervisor_, EngineRole::chat, options());
  override_engine_port({});

  ASSERT_TRUE(connection) << error_display(connection.error());
  // Two choices mean exactly one restart, and the taken port never received a request, so the key
  // did not reach it.
  EXPECT_EQ(chosen, 2);
  EXPECT_NE(connection->base_url, "http://127.0.0.1:" + std::to_string(squatter.port()));
  EXPECT_FALSE(squatter.was_reached());
  // One key file is left, the one held by the running engine.
  EXPECT_EQ(key_files().size(), 1u) << "the first start's key file stayed";
}

// The test names say whether the fake engine binds late or at once.
INSTANTIATE_TEST_SUITE_P(, PortTakenFirst, ::testing::Values("late-bind 1000", "healthy"),
                         [](const auto& info) { return info.param == "healthy" ? "BindingAtOnce" : "BindingLate"; });

TEST_F(FakeEngineLaunch, APortTakenAtEveryStartGetsNoRequestAndFailsTheLaunch) {
  test::HeldLoopbackPort squatter(test::HeldLoopbackPort::Mode::listening);
  int chosen = 0;
  // Every port choice returns the taken port, so no start can succeed.
  override_engine_port([&] {
    ++chosen;
    return squatter.port();
  });
  use_fake("late-bind 3000", EngineTimings{.health_pause = 50ms, .health_request = 500ms});
  auto connection = ensure_engine_running(*supervisor_, EngineRole::chat, options());
  override_engine_port({});

  ASSERT_FALSE(connection);
  EXPECT_EQ(error_display(connection.error()),
            "engine_failed: port " + std::to_string(squatter.port()) + " is held by another program");
  // More than one choice shows the launch retried before giving up, and the error names the taken
  // port.
  EXPECT_GT(chosen, 1) << "the launch gave up at the first taken port";
  EXPECT_FALSE(squatter.was_reached());
  EXPECT_TRUE(key_files().empty());
}

TEST_F(FakeEngineLaunch, ChangedOptionsReplaceTheEngineAndRemoveTheOldKeyFile) {
  use_fake("healthy");
  auto first = ensure_engine_running(*supervisor_, EngineRole::chat, options(2));
  ASSERT_TRUE(first);
  pid_t first_pid = fake_pid(cpu_dir_);
  auto first_keys = key_files();
  ASSERT_EQ(first_keys.size(), 1u);

  // A match needs the same role and options: a different thread count or the embedding role does
  // not match.
  EXPECT_TRUE(engine_matches_request(*supervisor_, EngineRole::chat, options(2)));
  EXPECT_FALSE(engine_matches_request(*supervisor_, EngineRole::chat, options(3)));
  EXPECT_FALSE(engine_matches_request(*supervisor_, EngineRole::embedding, options(2)));

  // The new options replace the engine: the old process is gone, the key is new, and one new key
  // file replaces the old one.
  auto second = ensure_engine_running(*supervisor_, EngineRole::chat, options(3));
  ASSERT_TRUE(second);
  EXPECT_NE(second->key, first->key);
  EXPECT_TRUE(test::process_gone(first_pid));
  auto second_keys = key_files();
  ASSERT_EQ(second_keys.size(), 1u);
  EXPECT_NE(second_keys, first_keys);
}

TEST_F(FakeEngineLaunch, TheSamePathWrittenDifferentlyStillMatches) {
  use_fake("healthy");
  ASSERT_TRUE(ensure_engine_running(*supervisor_, EngineRole::chat, options()));
  LaunchOptions doubled = options();
  // A doubled separator in the model path still matches the running engine, so paths are not
  // compared as raw strings.
  doubled.model_path = fs::path(dir_.path().string() + "//") / model_.filename();
  EXPECT_TRUE(engine_matches_request(*supervisor_, EngineRole::chat, doubled));
}

TEST_F(FakeEngineLaunch, AnEngineThatExitedStaysInItsSlotButIsNotReportedOrReused) {
  use_fake("healthy");
  ASSERT_TRUE(ensure_engine_running(*supervisor_, EngineRole::chat, options()));
  pid_t pid = fake_pid(cpu_dir_);
  EXPECT_TRUE(engine_process_rss(*supervisor_, EngineRole::chat).has_value());
  // Killed from outside: the slot keeps its record, but status, matching and RSS all treat the
  // engine as gone.
  kill(pid, SIGKILL);
  EXPECT_TRUE(test::eventually([&] { return !engine_status_snapshot(*supervisor_).chat.has_value(); }));
  EXPECT_FALSE(engine_matches_request(*supervisor_, EngineRole::chat, options()));
  EXPECT_FALSE(engine_process_rss(*supervisor_, EngineRole::chat).has_value());
  // The key file lasts as long as the record, so it is removed only by the explicit stop below.
  EXPECT_EQ(key_files().size(), 1u);  // the record, and so its key file, is still held
  EXPECT_TRUE(stop_engine_process(*supervisor_, EngineRole::chat).has_value());
  EXPECT_TRUE(key_files().empty());
}

TEST_F(FakeEngineLaunch, StopKillsTheEngineEmptiesTheSlotAndDeletesItsKeyFile) {
  use_fake("healthy");
  // Stopping an empty slot is not an error.
  EXPECT_TRUE(stop_engine_process(*supervisor_, EngineRole::chat).has_value());  // nothing to stop
  ASSERT_TRUE(ensure_engine_running(*supervisor_, EngineRole::chat, options()));
  pid_t pid = fake_pid(cpu_dir_);
  stop_engine(*supervisor_);
  EXPECT_TRUE(test::process_gone(pid));
  EXPECT_TRUE(key_files().empty());
  EXPECT_FALSE(engine_status_snapshot(*supervisor_).chat.has_value());
  EXPECT_FALSE(engine_process_rss(*supervisor_, EngineRole::chat).has_value());
}

TEST_F(FakeEngineLaunch, ShuttingDownAbandonsALaunchInProgressAndRefusesLaterOnes) {
  // The launch is started on a thread so that shutdown can be called while it is still waiting.
  use_fake("never-healthy");  // would wait the full 300 s
  std::optional<Result<EngineConnection>> outcome;
  std::jthread launcher([&] { outcome = ensure_engine_running(*supervisor_, EngineRole::chat, options()); });
  // invocation.json appears once the child has started, so shutdown arrives during the health wait
  // and not before the spawn.
  ASSERT_TRUE(test::eventually([&] { return fs::exists(cpu_dir_ / "invocation.json"); }));
  ASSERT_TRUE(fs::exists(cpu_dir_ / "invocation.json"));
  pid_t pid = fake_pid(cpu_dir_);

  shutdown_engines(*supervisor_);
  launcher.join();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(*outcome);
  // The launch in progress returns "cancelled", its child is killed and its key file removed, and
  // any later launch for either role is refused the same way.
  EXPECT_EQ(error_display(outcome->error()), "cancelled: engine launch cancelled");
  EXPECT_TRUE(test::process_gone(pid));
  EXPECT_TRUE(key_files().empty());

  auto later = ensure_engine_running(*supervisor_, EngineRole::embedding, options());
  ASSERT_FALSE(later);
  EXPECT_TRUE(has_code(later.error(), "cancelled"));
}

// Chat and embedding run as separate processes at once. Each pid is read right after its launch,
// because the second launch rewrites invocation.json.
TEST_F(FakeEngineLaunch, ShuttingDownStopsBothRunningEngines) {
  use_fake("healthy");
  ASSERT_TRUE(ensure_engine_running(*supervisor_, EngineRole::chat, options()));
  pid_t chat = fake_pid(cpu_dir_);
  ASSERT_TRUE(ensure_engine_running(*supervisor_, EngineRole::embedding, options()));
  pid_t embedding = fake_pid(cpu_dir_);
  ASSERT_NE(chat, embedding);
  shutdown_engines(*supervisor_);
  EXPECT_TRUE(test::process_gone(chat));
  EXPECT_TRUE(test::process_gone(embedding));
  EXPECT_TRUE(key_files().empty());
}

TEST_F(FakeEngineLaunch, ACallerThatAbandonsItsLaunchLeavesNothingBehind) {
  use_fake("never-healthy");
  std::stop_source stop;
  std::optional<Result<EngineConnection>> outcome;
  std::jthread launcher(
      [&] { outcome = ensure_engine_running(*supervisor_, EngineRole::chat, options(), stop.get_token()); });
  ASSERT_TRUE(test::eventually([&] { return fs::exists(cpu_dir_ / "invocation.json"); }));
  pid_t pid = fake_pid(cpu_dir_);
  stop.request_stop();
  launcher.join();
  ASSERT_TRUE(outcome.has_value() && !*outcome);
  EXPECT_TRUE(has_code(outcome->error(), "cancelled"));
  EXPECT_TRUE(test::process_gone(pid));
  EXPECT_TRUE(key_files().empty());
  // The supervisor itself goes on: the next launch works.
  test::write_file(cpu_dir_ / "behaviour", "healthy");
  EXPECT_TRUE(ensure_engine_running(*supervisor_, EngineRole::chat, options()));
}

}  // namespace
}  // namespace orvek::models
