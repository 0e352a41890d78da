/*
 * Decides which llama.cpp executable the supervisor uses, then publishes the located flag that
 * wait_engine_located waits on. locate_engine_task starts from the supervisor's current location
 * as the resource build and takes the first usable choice. That order is: that build for a CPU
 * probe, that build for a Vulkan probe when the Vulkan library sits beside it, the profile's
 * installed build whose VERSION matches, and finally the resource build as CPU.
 * spawn_locate_engine_task runs it on a detached thread whose shared_ptr keeps the supervisor
 * alive.
 */
#include "models/engine/location.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/text.hpp"
#include "models/device/vulkan_probe.hpp"
#include "models/engine/log.hpp"

namespace orvek::models {

namespace {

namespace fs = std::filesystem;

bool regular_file_at(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

// A file beside the resource build whose lower-cased name begins with the Vulkan
// back-end's library name.
bool has_vulkan_backend_beside(const fs::path& directory) {
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    // Names are lower-cased ASCII from a lossy UTF-8 reading, so "GGML-Vulkan.dll" and
    // "libggml-vulkan.so" both count; a directory error ends the scan with false.
    std::string name = ascii_lowercase(lossy_utf8(it->path().filename().native()));
    if (name.starts_with("ggml-vulkan") || name.starts_with("libggml-vulkan")) return true;
  }
  return false;
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read error or text that is not valid UTF-8 yields nothing, which installed_build_matches
  // treats as not installed.
  if (in.bad() || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool installed_build_matches(const fs::path& version_file, const fs::path& executable, EngineBackend gpu) {
  auto version = read_utf8_file(version_file);
  // The VERSION text is compared after trimming whitespace, so a trailing newline is allowed.
  return version && regular_file_at(executable) &&
         trim_unicode_whitespace(*version) == expected_engine_version(gpu);
}

std::string path_text(const std::optional<fs::path>& path) {
  return path ? lossy_utf8(path->native()) : std::string("missing");
}

}  // namespace

std::string expected_engine_version(EngineBackend backend) {
  return fmt::format("{}-{}-{}-{}", kPinnedEngineRelease, engine_backend_text(backend), "linux", "x64");
}

void locate_engine_task(EngineSupervisor& supervisor, const fs::path& profile_root, EngineBackend gpu) {
  std::optional<fs::path> resource = supervisor.location().executable;
  bool resource_usable = resource && regular_file_at(*resource);
  if (resource_usable) {
    // The resource build serves requests while the rest of the choice is made.
    supervisor.located().publish(true);
  }

  EngineLocation chosen{.executable = std::nullopt, .cpu_fallback = std::nullopt, .backend = EngineBackend::cpu};
  bool decided = false;
  // has_parent_path is required because the Vulkan check scans the directory that holds the build.
  if (resource_usable && resource->has_parent_path()) {
    if (gpu == EngineBackend::cpu) {
      chosen = EngineLocation{.executable = resource, .cpu_fallback = std::nullopt, .backend = EngineBackend::cpu};
      engine_install_log().info("using bundled llama.cpp ({})", engine_backend_text(EngineBackend::cpu));
      decided = true;
    } else if (gpu == EngineBackend::vulkan && has_vulkan_backend_beside(resource->parent_path())) {
      chosen = EngineLocation{.executable = resource, .cpu_fallback = std::nullopt, .backend = EngineBackend::vulkan};
      engine_install_log().info("using bundled llama.cpp ({})", engine_backend_text(EngineBackend::vulkan));
      decided = true;
    }
  }
  if (!decided && gpu != EngineBackend::cpu) {
    fs::path engine_dir = profile_root / "engine";
    fs::path installed = engine_dir / kEngineExecutableName;
    if (installed_build_matches(engine_dir / kEngineVersionFileName, installed, gpu)) {
      chosen = EngineLocation{.executable = installed,
                              .cpu_fallback = resource_usable ? resource : std::nullopt,
                              .backend = gpu};
      engine_install_log().info("using the already installed {} engine", engine_backend_text(gpu));
      decided = true;
    } else {
      engine_install_log().info("optional {} engine is not installed; the CPU engine stays in use until it is requested",
                                engine_backend_text(gpu));
    }
  }
  // With neither a usable resource build nor an installed one, the executable stays empty and the
  // log below prints "missing".
  if (!decided && resource_usable) {
    chosen = EngineLocation{.executable = resource, .cpu_fallback = std::nullopt, .backend = EngineBackend::cpu};
  }

  engine_log().info("llama.cpp ready: {} ({})", engine_backend_text(chosen.backend), path_text(chosen.executable));
  supervisor.replace_location(std::move(chosen));
  supervisor.located().publish(true);
}

void spawn_locate_engine_task(std::shared_ptr<EngineSupervisor> supervisor, fs::path profile_root) {
  std::thread([supervisor = std::move(supervisor), root = std::move(profile_root)] {
    locate_engine_task(*supervisor, root, vulkan_probe_once().backend);
  }).detach();
}

void wait_engine_located(EngineSupervisor& supervisor) {
  auto deadline = std::chrono::steady_clock::now() + supervisor.timings().locate_wait;
  supervisor.located().wait_until([](bool located) { return located; }, deadline, supervisor.shutdown_token());
}

}  // namespace orvek::models
