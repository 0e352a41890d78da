// `install_gpu_engine` as the page reaches it: through the command table and the handler,
// with the profile's paths and engine of the shared state and this machine's probe.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/invoke_handler.hpp"
#include "models/device/vulkan_probe.hpp"
#include "models/gpu_install/gpu_install_rig.hpp"
#include "state/app_state.hpp"
#include "support/answer_recorder.hpp"
#include "support/temp_dir.hpp"

namespace orvek {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The command is expected to answer with the build already in the profile instead of fetching one.
TEST(InstallGpuEngineCommand, UsesTheProfilesInstalledBuildOnAVulkanMachine) {
  test::TempDir temp;
  const fs::path home = temp.path() / "home";
  // A user-level Vulkan ICD manifest under the temporary HOME gives the probe a device to find.
  test::write_file(home / ".local/share/vulkan/icd.d/acme_icd.json", R"({"ICD": {"library_path": "libacme.so"}})");
  // The probe result is kept after its first run, so HOME must be set before that run for the
  // manifest to count.
  ASSERT_EQ(::setenv("HOME", home.c_str(), 1), 0);  // read by the probe, which runs once, here
  ASSERT_EQ(models::vulkan_probe_once().backend, models::EngineBackend::vulkan)
      << "the Vulkan loader (libvulkan1) is missing";

  auto state = std::make_shared<AppState>();
  // The profile is laid out inside the temporary directory: root, caches and logs.
  state->paths.root_dir = temp.path() / "profile";
  state->paths.cache_dir = state->paths.root_dir / "caches";
  fs::create_directories(state->paths.root_dir / "logs");
  state->engine = std::make_shared<models::EngineSupervisor>(state->paths.root_dir / "logs",
                                                             std::make_shared<net::HttpClient>(), std::nullopt);
  // The binary's content does not matter here; the expected answer points at this file with
  // backend "vulkan".
  test::write_file(state->paths.root_dir / "engine" / "llama-server", "installed build");
  test::write_file(state->paths.root_dir / "engine" / "VERSION", "b11905-vulkan-linux-x64\n");

  auto handler = invoke_handler([state] { return state; });
  auto responder = std::make_shared<test::AnswerRecorder>();
  shell::Invocation invocation{"install_gpu_engine", nlohmann::json::object(), responder, nullptr};
  ASSERT_TRUE(handler(invocation));
  // The answer is awaited for up to sixty seconds; first is the value, second whether it was
  // resolved rather than rejected.
  auto answer = responder->wait(60s);
  ASSERT_TRUE(answer);
  // A rejection would set second to false; dumping the value shows its reason.
  EXPECT_TRUE(answer->second) << answer->first.dump();
  EXPECT_EQ(answer->first,
            (nlohmann::json{{"available", true},
                            {"ready", true},
                            {"binary", (state->paths.root_dir / "engine" / "llama-server").string()},
                            {"backend", "vulkan"},
                            {"chat", nullptr},
                            {"embedding", nullptr}}));
}

}  // namespace
}  // namespace orvek
