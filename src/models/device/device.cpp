/*
 * Turns raw machine readings into a DeviceAssessment and its JSON form. read_device_sources
 * gathers the kernel texts, the online processor count and the cached Vulkan probe.
 * assess_device_from parses those readings and derives profile, context, threads and tier through
 * the pure functions here, so tests can feed fixed sources. assess_device chooses between the real
 * reader and a test override.
 */
#include "models/device/device.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "core/read_whole_file.hpp"
#include "models/device/proc_readings.hpp"

namespace orvek::models {

namespace {

std::optional<std::string> read_text_file(const char* path) {
  auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::mutex override_mutex;
std::function<DeviceSources()> source_override;  // guarded by override_mutex

}  // namespace

std::string_view memory_profile(std::uint64_t total_bytes, std::uint64_t available_bytes,
                                std::optional<std::uint8_t> pressure) {
  // An unread meminfo leaves available at 0, which lands here as LOW_MEMORY. With 32 GiB total, 6
  // GiB available and pressure 95 the result is STANDARD; with 16 GiB total it is LOW_MEMORY; with
  // 32 GiB total and 12 GiB available it is HIGH_MEMORY.
  if (total_bytes < 10 * kGiB || available_bytes < 4 * kGiB) return "LOW_MEMORY";
  if (available_bytes < 8 * kGiB && pressure && *pressure >= 90) {
    return total_bytes >= 24 * kGiB ? "STANDARD" : "LOW_MEMORY";
  }
  if (total_bytes < 24 * kGiB || available_bytes < 8 * kGiB) return "STANDARD";
  return "HIGH_MEMORY";
}

// Any other text, including LOW_MEMORY, gets 4096.
std::uint32_t suggested_context_for(std::string_view profile) {
  if (profile == "HIGH_MEMORY") return 16384;
  if (profile == "STANDARD") return 8192;
  return 4096;
}

std::string_view memory_tier(std::uint64_t total_bytes) {
  // Half a GiB of slack: 15.6 GiB counts as good and 7.6 GiB as ok.
  const double gib = static_cast<double>(total_bytes) / static_cast<double>(kGiB);
  if (gib >= 15.5) return "good";
  if (gib >= 7.5) return "ok";
  return "low";
}

std::uint32_t recommended_threads_for(std::uint64_t physical_cores) {
  // Zero happens when cpuinfo held no blocks; the thread count is then 1 and never more than 12.
  if (physical_cores == 0) return 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(physical_cores, 12));
}

DeviceAssessment assess_device_from(const DeviceSources& sources) {
  DeviceAssessment assessment;
  const MemoryFigures memory = sources.meminfo ? parse_meminfo(*sources.meminfo) : MemoryFigures{};
  assessment.total_ram_bytes = memory.total_bytes;
  assessment.available_ram_bytes = memory.available_bytes;
  // Known follows MemTotal, so an available figure derived without MemAvailable still counts as
  // known.
  assessment.available_ram_known = memory.total_bytes != 0;
  assessment.memory_load_percent = sources.pressure ? parse_memory_pressure(*sources.pressure) : std::nullopt;
  assessment.memory_profile =
      memory_profile(memory.total_bytes, memory.available_bytes, assessment.memory_load_percent);
  assessment.suggested_context = suggested_context_for(assessment.memory_profile);
  // A failed processor count (0) is raised to 1, so the half-of-logical fallback stays at least 1.
  assessment.logical_cores = std::max<std::uint64_t>(sources.logical_cores, 1);
  assessment.physical_cores = physical_cores(sources.cpuinfo, assessment.logical_cores);
  assessment.cpu_brand = sources.cpuinfo ? cpu_brand(*sources.cpuinfo) : std::string();
  // os and arch are fixed texts, whatever the readings say.
  assessment.os = "linux";
  assessment.arch = "x86_64";
  assessment.recommended_threads = recommended_threads_for(assessment.physical_cores);
  assessment.tier = memory_tier(memory.total_bytes);
  assessment.gpu_name = sources.vulkan.gpu_names;
  assessment.engine_backend = sources.vulkan.backend;
  return assessment;
}

DeviceSources read_device_sources() {
  DeviceSources sources;
  sources.meminfo = read_text_file("/proc/meminfo");
  sources.cpuinfo = read_text_file("/proc/cpuinfo");
  sources.pressure = read_text_file("/proc/pressure/memory");
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, which becomes 0 here.
  sources.logical_cores = online > 0 ? static_cast<std::uint64_t>(online) : 0;
  // The cached probe means repeated assessments never re-probe Vulkan.
  sources.vulkan = vulkan_probe_once();
  return sources;
}

DeviceAssessment assess_device() {
  std::function<DeviceSources()> reader;
  {
    std::lock_guard hold(override_mutex);
    // The function is copied under the lock and called after it is released, so a slow reader
    // never holds the mutex and a concurrent override cannot destroy it mid-call.
    reader = source_override;
  }
  return assess_device_from(reader ? reader() : read_device_sources());
}

void override_device_sources(std::function<DeviceSources()> reader) {
  std::lock_guard hold(override_mutex);
  source_override = std::move(reader);
}

nlohmann::ordered_json serialize_hardware_info(const DeviceAssessment& assessment) {
  nlohmann::ordered_json out;
  out["totalRamBytes"] = assessment.total_ram_bytes;
  out["availableRamBytes"] = assessment.available_ram_bytes;
  out["availableRamKnown"] = assessment.available_ram_known;
  // Unknown pressure is written as null.
  out["memoryLoadPercent"] = assessment.memory_load_percent ? nlohmann::ordered_json(*assessment.memory_load_percent)
                                                            : nlohmann::ordered_json(nullptr);
  out["memoryProfile"] = assessment.memory_profile;
  out["suggestedContext"] = assessment.suggested_context;
  out["logicalCores"] = assessment.logical_cores;
  out["physicalCores"] = assessment.physical_cores;
  out["cpuBrand"] = assessment.cpu_brand;
  out["os"] = assessment.os;
  out["arch"] = assessment.arch;
  out["recommendedThreads"] = assessment.recommended_threads;
  out["tier"] = assessment.tier;
  out["gpuName"] = assessment.gpu_name ? nlohmann::ordered_json(*assessment.gpu_name) : nlohmann::ordered_json(nullptr);
  out["engineBackend"] = engine_backend_text(assessment.engine_backend);
  return out;
}

}  // namespace orvek::models
