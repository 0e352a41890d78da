// The device assessment: memory, memory pressure, processor and GPU of this machine, and
// what follows from them (memory profile, suggested context, threads, tier). Every source
// is optional; an unreadable one leaves its fallback, so an assessment never fails.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "models/device/vulkan_probe.hpp"

namespace orvek::models {

inline constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

struct DeviceAssessment {
  std::uint64_t total_ram_bytes = 0;
  std::uint64_t available_ram_bytes = 0;
  bool available_ram_known = false;
  std::optional<std::uint8_t> memory_load_percent;  // the pressure figure, 0..100
  std::string memory_profile;                       // "LOW_MEMORY", "STANDARD", "HIGH_MEMORY"
  std::uint32_t suggested_context = 0;
  std::uint64_t logical_cores = 1;
  std::uint64_t physical_cores = 0;
  std::string cpu_brand;
  std::string os;
  std::string arch;
  std::uint32_t recommended_threads = 1;
  std::string tier;  // "good", "ok", "low"
  std::optional<std::string> gpu_name;
  EngineBackend engine_backend = EngineBackend::cpu;
};

// The texts and figures an assessment is made from; a missing text could not be read.
struct DeviceSources {
  std::optional<std::string> meminfo;   // /proc/meminfo
  std::optional<std::string> cpuinfo;   // /proc/cpuinfo
  std::optional<std::string> pressure;  // /proc/pressure/memory
  std::uint64_t logical_cores = 0;      // as the system reports them
  VulkanProbe vulkan;
};

std::string_view memory_profile(std::uint64_t total_bytes, std::uint64_t available_bytes,
                                std::optional<std::uint8_t> pressure);
std::uint32_t suggested_context_for(std::string_view profile);  // 4096, 8192, 16384
std::string_view memory_tier(std::uint64_t total_bytes);        // "good", "ok", "low"
std::uint32_t recommended_threads_for(std::uint64_t physical_cores);  // 1..12

DeviceAssessment assess_device_from(const DeviceSources& sources);

// The kernel files of this machine, its online processors and the process's probe.
DeviceSources read_device_sources();

// A fresh assessment of this machine (or of the override below, when one is set).
DeviceAssessment assess_device();

// Test seam: while set, assess_device takes its sources from `reader` instead of the
// machine, so low-memory paths of the callers can be reached. An empty function clears it.
void override_device_sources(std::function<DeviceSources()> reader);

// `HardwareInfo`: every field under its camelCase key, in declaration order.
nlohmann::ordered_json serialize_hardware_info(const DeviceAssessment& assessment);

}  // namespace orvek::models
