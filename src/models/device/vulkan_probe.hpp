// Whether a Vulkan GPU driver is installed: the loader library must load, and the driver
// manifests name the drivers (software rasterisers excluded). Run once per process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::models {

enum class EngineBackend { cpu, vulkan, metal };

std::string_view engine_backend_text(EngineBackend backend);  // "cpu", "vulkan", "metal"

struct VulkanProbe {
  std::optional<std::string> gpu_names;  // driver names joined with ", "
  EngineBackend backend = EngineBackend::cpu;
};

// Where the probe looks; tests point it at their own loader name and directories.
struct VulkanProbeSources {
  std::string loader;
  std::vector<std::filesystem::path> manifest_dirs;
};

// libvulkan.so.1 and the system's manifest directories, then HOME's when HOME is set.
VulkanProbeSources system_vulkan_sources();

// The probe body. Without the loader no manifest is read.
VulkanProbe detect_vulkan(const VulkanProbeSources& sources);

// The probe of the system sources, run on the first call and kept for the process.
const VulkanProbe& vulkan_probe_once();

}  // namespace orvek::models
