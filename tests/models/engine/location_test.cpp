#include "models/engine/location.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "models/engine/answers.hpp"
#include "models/engine/log.hpp"
#include "models/engine/status.hpp"
#include "models/engine/supervisor_rig.hpp"
#include "support/temp_dir.hpp"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects "target|message" of the engine's two loggers while it lives.
class LogCapture {
 public:
  // Keeps the last 64 messages; "%n|%v" gives logger name, a bar, then the message.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    sink_->set_pattern("%n|%v");
    // One sink on both loggers yields a single sequence in the order the lines were logged, across
    // both.
    engine_log().sinks().push_back(sink_);
    engine_install_log().sinks().push_back(sink_);
  }
  // Takes the sink off both loggers, so one capture never collects another test's lines.
  ~LogCapture() {
    std::erase(engine_log().sinks(), sink_);
    std::erase(engine_install_log().sinks(), sink_);
  }
  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

class LocateEngine : public ::testing::Test {
 protected:
  LocateEngine() {
    fs::create_directories(resources_);
    fs::create_directories(engine_dir_);
  }

  fs::path resource_build() {
    test::write_file(resources_ / "llama-server", "cpu build");
    return resources_ / "llama-server";
  }
  // The version is written as given, so tests can add whitespace or trailing junk that the locator
  // must trim or reject.
  fs::path installed_build(const std::string& version) {
    test::write_file(engine_dir_ / "llama-server", "gpu build");
    test::write_file(engine_dir_ / "VERSION", version);
    return engine_dir_ / "llama-server";
  }
  // A fresh supervisor per call lets a test locate several times; the resource path may name a
  // missing file or a directory. The task must leave located() current before location() is read.
  EngineLocation locate(std::optional<fs::path> resource, EngineBackend gpu) {
    supervisor_ = test::make_supervisor(dir_.path() / "logs", std::move(resource));
    locate_engine_task(*supervisor_, root_, gpu);
    EXPECT_TRUE(supervisor_->located().current());
    return supervisor_->location();
  }

  test::TempDir dir_;
  fs::path root_ = dir_.path() / "profile";
  fs::path resources_ = dir_.path() / "resources";
  fs::path engine_dir_ = root_ / "engine";
  std::unique_ptr<EngineSupervisor> supervisor_;
};

void expect_location(const EngineLocation& actual, const std::optional<fs::path>& executable,
                     const std::optional<fs::path>& fallback, EngineBackend backend) {
  EXPECT_EQ(actual.executable, executable);
  EXPECT_EQ(actual.cpu_fallback, fallback);
  EXPECT_EQ(actual.backend, backend);
}

// With the cpu backend, a vulkan build in the engine directory is ignored; exactly two lines are
// logged, the install logger's first.
TEST_F(LocateEngine, WithoutAGpuTheResourceBuildServesAndTheEngineDirectoryIsIgnored) {
  fs::path resource = resource_build();
  installed_build("b11905-vulkan-linux-x64");
  LogCapture log;
  expect_location(locate(resource, EngineBackend::cpu), resource, std::nullopt, EngineBackend::cpu);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "orvekchat_lib::models::engine_install|using bundled llama.cpp (cpu)",
                             "orvekchat_lib::models::engine|llama.cpp ready: cpu (" + resource.string() + ")",
                         }));
}

// A vulkan library beside the resource build, found with either case and either extension, makes
// that build the vulkan one, so the installed build is passed over and no fallback is kept. The
// resources directory is rebuilt each round, so only one library is present.
TEST_F(LocateEngine, AVulkanLibraryBesideTheResourceBuildMakesItTheGpuBuild) {
  for (const char* library : {"libggml-vulkan.so", "GGML-VULKAN.dll"}) {
    fs::remove_all(resources_);
    fs::create_directories(resources_);
    fs::path resource = resource_build();
    test::write_file(resources_ / library, "");
    installed_build("b11905-vulkan-linux-x64");
    expect_location(locate(resource, EngineBackend::vulkan), resource, std::nullopt, EngineBackend::vulkan);
  }
}

// libggml-cpu.so is no vulkan library, so the resource build stays cpu and becomes the fallback;
// the leading space and trailing newline in VERSION still match.
TEST_F(LocateEngine, AnInstalledGpuBuildWithItsExactVersionIsChosenWithTheResourceBuildAsFallback) {
  fs::path resource = resource_build();
  test::write_file(resources_ / "libggml-cpu.so", "");
  fs::path installed = installed_build(" b11905-vulkan-linux-x64\n");
  LogCapture log;
  expect_location(locate(resource, EngineBackend::vulkan), installed, resource, EngineBackend::vulkan);
  EXPECT_EQ(log.lines().front(), "orvekchat_lib::models::engine_install|using the already installed vulkan engine");
}

TEST_F(LocateEngine, AnInstalledBuildThatDoesNotMatchLeavesTheCpuBuild) {
  fs::path resource = resource_build();
  // Trailing words, an earlier build number, and a trailing 0xff byte (24 bytes: the 23-character
  // version plus one) must each fail to match.
  const std::string versions[] = {"b11905-vulkan-linux-x64 extra", "b11904-vulkan-linux-x64",
                                  std::string("b11905-vulkan-linux-x64\xff", 24)};
  for (const auto& version : versions) {
    installed_build(version);
    LogCapture log;
    expect_location(locate(resource, EngineBackend::vulkan), resource, std::nullopt, EngineBackend::cpu);
    EXPECT_EQ(log.lines().front(),
              "orvekchat_lib::models::engine_install|optional vulkan engine is not installed; the CPU engine stays in "
              "use until it is requested");
  }
  // A matching VERSION with no executable beside it is not used either.
  installed_build("b11905-vulkan-linux-x64");
  fs::remove(engine_dir_ / "llama-server");
  expect_location(locate(resource, EngineBackend::vulkan), resource, std::nullopt, EngineBackend::cpu);
}

// The resource path does not exist, so the installed build serves with nothing to fall back on.
TEST_F(LocateEngine, WithoutAResourceBuildAnInstalledBuildServesWithoutFallback) {
  fs::path installed = installed_build("b11905-vulkan-linux-x64");
  expect_location(locate(resources_ / "llama-server", EngineBackend::vulkan), installed, std::nullopt,
                  EngineBackend::vulkan);
}

// Before the task runs, status is not ready; afterwards it is ready but unavailable, with a null
// binary, since no build exists.
TEST_F(LocateEngine, NoBuildAtAllIsReportedMissingAndUnavailable) {
  LogCapture log;
  supervisor_ = test::make_supervisor(dir_.path() / "logs", std::nullopt);
  supervisor_->located().publish(false);  // as the setup does when it found no resource build
  EXPECT_FALSE(engine_status_snapshot(*supervisor_).ready);

  locate_engine_task(*supervisor_, root_, EngineBackend::cpu);
  EXPECT_EQ(log.lines().back(), "orvekchat_lib::models::engine|llama.cpp ready: cpu (missing)");
  EXPECT_EQ(get_engine_status(*supervisor_).dump(),
            R"({"available":false,"ready":true,"binary":null,"backend":"cpu","chat":null,"embedding":null})");
}

// A directory at the resource path yields no executable at all.
TEST_F(LocateEngine, AResourcePathThatIsNoRegularFileIsNotUsed) {
  expect_location(locate(resources_, EngineBackend::cpu), std::nullopt, std::nullopt, EngineBackend::cpu);
}

TEST(EngineStatus, SerialisesEveryKeyInOrderWithTheEndpoints) {
  EngineStatus status{.available = true,
                      .ready = false,
                      .binary = "/opt/llama/llama-server",
                      .backend = EngineBackend::vulkan,
                      .chat = EngineEndpoint{.model_key = "m@Q4", .port = 41234},
                      .embedding = std::nullopt};
  // The expected key order is not alphabetical, so the serialiser must keep the order in which
  // keys were inserted; an absent endpoint serialises as null.
  EXPECT_EQ(serialize_engine_status(status).dump(),
            R"({"available":true,"ready":false,"binary":"/opt/llama/llama-server","backend":"vulkan",)"
            R"("chat":{"modelKey":"m@Q4","port":41234},"embedding":null})");
}

TEST(PrepareEngine, ReturnsOnceTheLocationIsPublished) {
  test::TempDir dir;
  auto supervisor = test::make_supervisor(dir.path(), std::nullopt);
  supervisor->located().publish(false);
  // Publishes after 100 ms from another thread; the jthread joins at scope end, after
  // prepare_engine has returned.
  std::jthread locator([&] {
    std::this_thread::sleep_for(100ms);
    supervisor->replace_location(
        EngineLocation{.executable = "/x/llama-server", .cpu_fallback = std::nullopt, .backend = EngineBackend::cpu});
    supervisor->located().publish(true);
  });
  auto status = prepare_engine(*supervisor);  // the 180 s limit would fail the test's own time-out
  EXPECT_EQ(status["ready"], true);
  EXPECT_EQ(status["binary"], "/x/llama-server");
}

TEST(PrepareEngine, GivesUpAtTheWaitLimitWhenNothingIsPublished) {
  test::TempDir dir;
  // locate_wait is shortened to 200 ms; with nothing published, prepare_engine waits at least that
  // long, then reports not ready and unavailable.
  auto supervisor = test::make_supervisor(dir.path(), std::nullopt, EngineTimings{.locate_wait = 200ms});
  supervisor->located().publish(false);
  auto started = std::chrono::steady_clock::now();
  auto status = prepare_engine(*supervisor);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  EXPECT_EQ(status["ready"], false);
  EXPECT_EQ(status["available"], false);
}

TEST(ExpectedEngineVersion, NamesTheReleaseBackendAndPlatform) {
  EXPECT_EQ(expected_engine_version(EngineBackend::vulkan), "b11905-vulkan-linux-x64");
}

}  // namespace
}  // namespace orvek::models
