/*
 * Tests the device assessment. memory_profile is checked at its thresholds, together with the
 * context size for each profile, the memory tier and the thread cap. assess_device_from turns raw
 * text sources into a DeviceAssessment and its JSON, and an empty source set falls back to set
 * values. The real machine is assessed for invariants only, and override_device_sources is shown
 * to replace what assess_device reads until it is cleared.
 */
#include "models/device/device.hpp"

#include <string>

#include <gtest/gtest.h>

namespace orvek::models {
namespace {

constexpr std::uint64_t GiB = kGiB;

// Produces /proc/meminfo-style text in kB; dividing by 1024 keeps whole-GiB inputs exact when the
// parser multiplies back.
std::string meminfo(std::uint64_t total, std::uint64_t available) {
  return "MemTotal: " + std::to_string(total / 1024) + " kB\nMemAvailable: " + std::to_string(available / 1024) +
         " kB\n";
}

TEST(Device, MemoryProfileBoundaries) {
  struct Case {
    std::uint64_t total;
    std::uint64_t available;
    std::optional<std::uint8_t> pressure;
    const char* profile;
  };
  // Boundary pairs: 10 GiB total and 4 GiB available are the lowest STANDARD figures, since one
  // byte less of either gives LOW_MEMORY. 24 GiB and 8 GiB are the lowest HIGH_MEMORY figures.
  // Pressure 95 turns 16 GiB with 6 free into LOW_MEMORY, but not 32 GiB with 6 free.
  const Case cases[] = {
      {32 * GiB, 6 * GiB, 95, "STANDARD"},
      {16 * GiB, 6 * GiB, 95, "LOW_MEMORY"},
      {32 * GiB, 6 * GiB, std::nullopt, "STANDARD"},
      {32 * GiB, 12 * GiB, 99, "HIGH_MEMORY"},
      {32 * GiB, 6 * GiB, 89, "STANDARD"},
      {10 * GiB, 4 * GiB, std::nullopt, "STANDARD"},
      {10 * GiB - 1, 8 * GiB, std::nullopt, "LOW_MEMORY"},
      {32 * GiB, 4 * GiB - 1, std::nullopt, "LOW_MEMORY"},
      {24 * GiB, 8 * GiB, std::nullopt, "HIGH_MEMORY"},
      {24 * GiB - 1, 8 * GiB, std::nullopt, "STANDARD"},
      {24 * GiB, 8 * GiB - 1, std::nullopt, "STANDARD"},
      {24 * GiB, 8 * GiB, 100, "HIGH_MEMORY"},  // pressure matters only below 8 GiB available
      {0, 0, std::nullopt, "LOW_MEMORY"},
  };
  for (const auto& c : cases) {
    // An absent pressure is printed as -1 in the failure message.
    EXPECT_EQ(memory_profile(c.total, c.available, c.pressure), c.profile)
        << c.total << " " << c.available << " " << (c.pressure ? int(*c.pressure) : -1);
  }
  EXPECT_EQ(suggested_context_for("LOW_MEMORY"), 4096u);
  EXPECT_EQ(suggested_context_for("STANDARD"), 8192u);
  EXPECT_EQ(suggested_context_for("HIGH_MEMORY"), 16384u);
}

TEST(Device, TierAndThreads) {
  EXPECT_EQ(memory_tier(31 * GiB / 2), "good");  // exactly 15.5 GiB
  EXPECT_EQ(memory_tier(31 * GiB / 2 - 1), "ok");
  EXPECT_EQ(memory_tier(15 * GiB / 2), "ok");  // exactly 7.5 GiB
  EXPECT_EQ(memory_tier(15 * GiB / 2 - 1), "low");
  EXPECT_EQ(memory_tier(0), "low");

  // Zero cores still gives one thread, and the count is capped at 12: 32 gives 12.
  EXPECT_EQ(recommended_threads_for(0), 1u);
  EXPECT_EQ(recommended_threads_for(4), 4u);
  EXPECT_EQ(recommended_threads_for(12), 12u);
  EXPECT_EQ(recommended_threads_for(32), 12u);
}

TEST(Device, AssessmentFromSources) {
  DeviceSources sources;
  sources.meminfo = meminfo(16 * GiB, 10 * GiB);
  sources.cpuinfo = "processor : 0\nmodel name : Test CPU\ncore id : 0\nphysical id : 0\n\n"
                    "processor : 1\nmodel name : Test CPU\ncore id : 0\nphysical id : 0\n";
  // Only the avg10 figure of the "some" line is used, giving a load of 12 from 12.30.
  sources.pressure = "some avg10=12.30 avg60=0 avg300=0 total=0\n";
  // Two logical processors are reported, but both cpuinfo blocks share core id 0 in package 0, so
  // the assessment counts one physical core.
  sources.logical_cores = 2;
  sources.vulkan = {"Intel, NVIDIA", EngineBackend::vulkan};
  const DeviceAssessment device = assess_device_from(sources);
  EXPECT_EQ(device.total_ram_bytes, 16 * GiB);
  EXPECT_EQ(device.available_ram_bytes, 10 * GiB);
  EXPECT_TRUE(device.available_ram_known);
  EXPECT_EQ(device.memory_load_percent, 12);
  EXPECT_EQ(device.memory_profile, "STANDARD");
  EXPECT_EQ(device.suggested_context, 8192u);
  EXPECT_EQ(device.logical_cores, 2u);
  EXPECT_EQ(device.physical_cores, 1u);
  EXPECT_EQ(device.cpu_brand, "Test CPU");
  // The recommended threads come out as 1 here, matching the single physical core rather than the
  // two logical ones.
  EXPECT_EQ(device.recommended_threads, 1u);
  EXPECT_EQ(device.tier, "good");
  EXPECT_EQ(device.gpu_name, "Intel, NVIDIA");
  EXPECT_EQ(device.engine_backend, EngineBackend::vulkan);

  // os and arch are not among the sources, so this expected text holds for a linux x86_64 build;
  // the keys appear in a fixed order.
  EXPECT_EQ(serialize_hardware_info(device).dump(),
            R"({"totalRamBytes":17179869184,"availableRamBytes":10737418240,"availableRamKnown":true,)"
            R"("memoryLoadPercent":12,"memoryProfile":"STANDARD","suggestedContext":8192,"logicalCores":2,)"
            R"("physicalCores":1,"cpuBrand":"Test CPU","os":"linux","arch":"x86_64","recommendedThreads":1,)"
            R"("tier":"good","gpuName":"Intel, NVIDIA","engineBackend":"vulkan"})");
}

TEST(Device, NothingReadableLeavesTheFallbacks) {
  DeviceSources sources;  // no file could be read, no processor reported, no GPU
  const DeviceAssessment device = assess_device_from(sources);
  EXPECT_EQ(device.total_ram_bytes, 0u);
  EXPECT_FALSE(device.available_ram_known);
  EXPECT_EQ(device.memory_profile, "LOW_MEMORY");
  EXPECT_EQ(device.suggested_context, 4096u);
  EXPECT_EQ(device.tier, "low");
  // With no processor reported, both core counts fall back to 1, not 0.
  EXPECT_EQ(device.logical_cores, 1u);
  EXPECT_EQ(device.physical_cores, 1u);
  EXPECT_EQ(device.cpu_brand, "");
  const auto info = serialize_hardware_info(device);
  // Absent optional fields are serialised as null rather than left out, and the backend defaults
  // to "cpu".
  EXPECT_TRUE(info["memoryLoadPercent"].is_null());
  EXPECT_TRUE(info["gpuName"].is_null());
  EXPECT_EQ(info["engineBackend"], "cpu");
}

TEST(Device, ThisMachineIsAssessed) {
  const DeviceAssessment device = assess_device();
  EXPECT_GT(device.total_ram_bytes, 0u);
  EXPECT_TRUE(device.available_ram_known);
  EXPECT_GE(device.logical_cores, 1u);
  EXPECT_GE(device.recommended_threads, 1u);
  EXPECT_LE(device.recommended_threads, 12u);
  EXPECT_EQ(device.os, "linux");
  EXPECT_EQ(device.arch, "x86_64");
  // The GPU part is whatever this machine's drivers say: both answers are consistent.
  EXPECT_EQ(device.gpu_name.has_value(), device.engine_backend == EngineBackend::vulkan);
  const auto info = serialize_hardware_info(device);
  std::vector<std::string> keys;
  // The expected list is not alphabetical, so collecting keys in iteration order checks that the
  // serialiser keeps its insertion order.
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"totalRamBytes", "availableRamBytes", "availableRamKnown",
                                            "memoryLoadPercent", "memoryProfile", "suggestedContext", "logicalCores",
                                            "physicalCores", "cpuBrand", "os", "arch", "recommendedThreads", "tier",
                                            "gpuName", "engineBackend"}));
}

TEST(Device, TheOverrideReplacesTheMachine) {
  // The override is a function returning DeviceSources; assess_device calls it instead of reading
  // the machine.
  override_device_sources([] {
    DeviceSources sources;
    sources.meminfo = meminfo(4 * GiB, 1 * GiB);
    sources.logical_cores = 3;
    return sources;
  });
  const DeviceAssessment overridden = assess_device();
  // An empty function restores the real sources, and this happens before the checks so that later
  // tests see the machine.
  override_device_sources({});
  EXPECT_EQ(overridden.total_ram_bytes, 4 * GiB);
  EXPECT_EQ(overridden.logical_cores, 3u);
  EXPECT_NE(assess_device().total_ram_bytes, 4 * GiB);  // the machine again: the kernel keeps some back
}

}  // namespace
}  // namespace orvek::models
