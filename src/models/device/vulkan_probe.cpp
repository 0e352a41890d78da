/*
 * Detects installed Vulkan GPU drivers by loading the loader library and reading the driver
 * manifest directories. detect_vulkan takes its sources as a parameter; vulkan_probe_once binds it
 * to system_vulkan_sources through a function-local static, which C++ initialises once even under
 * concurrent first calls. driver_name maps each manifest to a vendor or file stem, and the
 * distinct names become gpu_names.
 */
#include "models/device/vulkan_probe.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/read_whole_file.hpp"
#include "core/text.hpp"

namespace orvek::models {

namespace {

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool loader_present(const std::string& loader) {
  // The library is opened only to test that it loads and is closed at once; RTLD_LAZY avoids
  // resolving its symbols.
  void* handle = ::dlopen(loader.c_str(), RTLD_LAZY);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

// The file's text, or empty when it cannot be read or is not UTF-8 text.
std::string read_manifest(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text || !is_valid_utf8(*text)) return {};
  return std::move(*text);
}

// The driver named by one manifest, or none for a software rasteriser or a non-manifest.
std::optional<std::string> driver_name(const std::filesystem::path& path) {
  const std::string name = lossy_utf8(path.filename().native());
  const std::string lower_name = ascii_lowercase(name);
  if (!lower_name.ends_with(".json")) return std::nullopt;
  const std::string content = ascii_lowercase(read_manifest(path));
  // The manifest's content is lowercased, so a software rasteriser is excluded whatever the case
  // of the text.
  if (contains(lower_name, "lvp") || contains(lower_name, "lavapipe") || contains(content, "lavapipe") ||
      contains(content, "liblvp")) {
    return std::nullopt;
  }
  // Vendors are matched on the file name only, in this order; any other manifest keeps its stem,
  // so "example_icd.json" gives "example_icd".
  if (contains(lower_name, "nvidia")) return "NVIDIA";
  if (contains(lower_name, "intel")) return "Intel";
  if (contains(lower_name, "radeon") || contains(lower_name, "amd")) return "AMD";
  std::string_view stem = name;
  if (stem.ends_with(".json")) stem.remove_suffix(5);
  return std::string(stem);
}

}  // namespace

std::string_view engine_backend_text(EngineBackend backend) {
  switch (backend) {
    case EngineBackend::vulkan: return "vulkan";
    case EngineBackend::metal: return "metal";
    // Falls through to "cpu" after the switch, which also covers values outside the enumerators.
    case EngineBackend::cpu: break;
  }
  return "cpu";
}

VulkanProbeSources system_vulkan_sources() {
  VulkanProbeSources sources{"libvulkan.so.1",
                             {"/usr/share/vulkan/icd.d", "/etc/vulkan/icd.d", "/usr/local/share/vulkan/icd.d"}};
  // With HOME unset, no per-user directory is searched.
  if (const char* home = std::getenv("HOME")) {
    sources.manifest_dirs.push_back(std::filesystem::path(home) / ".local/share/vulkan/icd.d");
  }
  return sources;
}

VulkanProbe detect_vulkan(const VulkanProbeSources& sources) {
  if (!loader_present(sources.loader)) return {};
  std::vector<std::string> names;
  for (const auto& dir : sources.manifest_dirs) {
    std::error_code failure;
    std::filesystem::directory_iterator entries(dir, failure);
    // A missing or unreadable directory is skipped; an error during iteration stops only that
    // directory and keeps the names already found.
    if (failure) continue;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(failure)) {
      if (failure) break;
      if (auto name = driver_name(entries->path())) names.push_back(std::move(*name));
    }
  }
  // Sorting and removing duplicates gives one entry per driver name in alphabetical order, such as
  // "AMD, NVIDIA".
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // A loader with only software or no manifests leaves the CPU backend.
  if (names.empty()) return {};
  std::string joined;
  for (const auto& name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return {std::move(joined), EngineBackend::vulkan};
}

const VulkanProbe& vulkan_probe_once() {
  static const VulkanProbe probe = detect_vulkan(system_vulkan_sources());
  return probe;
}

}  // namespace orvek::models
