// `install_gpu_engine`: downloads the pinned Vulkan build of llama-server, checks it
// against its compiled-in digest, unpacks it under strict checks, swaps it into the
// profile's engine directory and makes it the engine location. It never starts or stops
// an engine; the next launch uses the new build.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "models/engine/supervisor.hpp"

namespace orvek::models {

inline constexpr std::uint64_t kEngineArchiveLimit = 80ull * 1024 * 1024;  // an archive of exactly this size is accepted
inline constexpr std::chrono::seconds kEngineDownloadTimeout{180};

// "llama-b11905-bin-ubuntu-vulkan-x64.tar.gz"
std::string gpu_engine_asset_name();
// The asset's address among the published llama.cpp releases.
std::string gpu_engine_archive_url();

// Everything an installation takes from the program and the machine.
struct GpuEngineInstall {
  std::string archive_url;
  nlohmann::json trusted_digests;  // asset file name -> SHA-256 text
  EngineBackend gpu = EngineBackend::cpu;  // the Vulkan probe's backend
  std::filesystem::path engine_dir;        // profile root / engine
  std::filesystem::path caches_dir;        // where the private staging directory is made
};

// The installation with the compiled-in address and digests and this machine's probe.
// Answers the engine status as JSON.
Result<nlohmann::ordered_json> install_gpu_engine(EngineSupervisor& supervisor, const std::filesystem::path& profile_root,
                                                  const std::filesystem::path& caches_dir);

// The same steps with every outside value given. One installation runs at a time in the
// process; another one meanwhile answers `busy`.
Result<nlohmann::ordered_json> install_gpu_engine_with(EngineSupervisor& supervisor, const GpuEngineInstall& install);

}  // namespace orvek::models
