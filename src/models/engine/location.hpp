// Choosing the engine build at start: the resource build (CPU, or GPU-capable when the
// Vulkan back-end library sits beside it), or the GPU build installed in the profile's
// engine directory. Nothing is downloaded here.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "models/engine/supervisor.hpp"

namespace orvek::models {

inline constexpr std::string_view kPinnedEngineRelease = "b11905";
inline constexpr std::string_view kEngineExecutableName = "llama-server";
inline constexpr std::string_view kEngineVersionFileName = "VERSION";

// "b11905-<backend>-linux-x64": what an installed build's VERSION must hold.
std::string expected_engine_version(EngineBackend backend);

// Chooses the build for a machine whose GPU probe gave `gpu` and stores it in the
// supervisor's location, then publishes true on the located flag. `profile_root`/engine
// holds the installed GPU build. Never fails: an unusable candidate is skipped.
void locate_engine_task(EngineSupervisor& supervisor, const std::filesystem::path& profile_root, EngineBackend gpu);

// Runs locate_engine_task with this machine's probe on a background thread of its own.
void spawn_locate_engine_task(std::shared_ptr<EngineSupervisor> supervisor, std::filesystem::path profile_root);

// Returns once the located flag is true, after the supervisor's wait limit (180 s) at
// the latest, or when the program begins to shut down; the caller goes on either way.
void wait_engine_located(EngineSupervisor& supervisor);

}  // namespace orvek::models
