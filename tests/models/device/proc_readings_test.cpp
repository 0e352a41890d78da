/*
 * Tests the /proc text parsers on literal strings. parse_meminfo gives byte totals with a fallback
 * sum, and count_physical_cores and its physical_cores fallback count cores. cpu_brand takes the
 * first model name, and parse_memory_pressure rounds and clamps the first usable avg10.
 */
#include "models/device/proc_readings.hpp"

#include <string>

#include <gtest/gtest.h>

namespace orvek::models {
namespace {

// Emits one cpuinfo block with tab-padded keys and a trailing blank line, as the kernel lays them
// out.
std::string cpuinfo_block(int processor, int core, int package) {
  return "processor\t: " + std::to_string(processor) + "\nmodel name\t: Test CPU\nphysical id\t: " +
         std::to_string(package) + "\ncore id\t\t: " + std::to_string(core) + "\n\n";
}

TEST(ProcReadings, MeminfoGivesTotalAndAvailableInBytes) {
  const auto figures = parse_meminfo(
      "MemTotal:       16318852 kB\nMemFree:         1000000 kB\nMemAvailable:   10485760 kB\nCached: 5 kB\n");
  // Values in kB are multiplied by 1024 to give bytes.
  EXPECT_EQ(figures.total_bytes, 16318852ull * 1024);
  EXPECT_EQ(figures.available_bytes, 10485760ull * 1024);
}

TEST(ProcReadings, WithoutMemAvailableTheFreeBuffersCachesAndReclaimableCountLessShared) {
  const auto figures = parse_meminfo(
      "MemTotal: 8000 kB\nMemFree: 1000 kB\nBuffers: 100 kB\nCached: 2000 kB\nSReclaimable: 300 kB\nShmem: 400 kB\n");
  EXPECT_EQ(figures.total_bytes, 8000ull * 1024);
  // Without MemAvailable the figure is MemFree + Buffers + Cached + SReclaimable - Shmem: 1000 +
  // 100 + 2000 + 300 - 400 = 3000 kB.
  EXPECT_EQ(figures.available_bytes, (1000ull + 100 + 2000 + 300 - 400) * 1024);

  // 10 - 400 would go below zero; the result stops at 0 instead of wrapping.
  const auto floor = parse_meminfo("MemTotal: 8000 kB\nMemFree: 10 kB\nShmem: 400 kB\n");
  EXPECT_EQ(floor.available_bytes, 0u);

  // The largest 64-bit kB value times 1024 would overflow, so the product saturates at UINT64_MAX.
  const auto saturated = parse_meminfo("MemTotal: 18446744073709551615 kB\nMemAvailable: 1 kB\n");
  EXPECT_EQ(saturated.total_bytes, UINT64_MAX);

  const auto empty = parse_meminfo("");
  EXPECT_EQ(empty.total_bytes, 0u);
  EXPECT_EQ(empty.available_bytes, 0u);
}

TEST(ProcReadings, PhysicalCores) {
  std::string hyperthreaded;  // 8 logical processors, 4 cores, one package
  // p % 4 gives core ids 0 to 3, each used by two processors in package 0, for 4 cores.
  for (int p = 0; p < 8; ++p) hyperthreaded += cpuinfo_block(p, p % 4, 0);
  std::string two_packages;
  // Core id 0 appears in packages 0 and 1, so cores are keyed by the (package, core) pair and
  // count 2.
  for (int p = 0; p < 4; ++p) two_packages += cpuinfo_block(p, 0, p % 2);
  std::string thirty_two;
  for (int p = 0; p < 32; ++p) thirty_two += cpuinfo_block(p, p, 0);

  struct Case {
    const char* name;
    std::string text;
    std::uint64_t cores;
  };
  // The cases show a block lacking physical id falling back to its processor number, with
  // duplicate numbers counted once: 0, 1, 1 gives 2.
  const Case cases[] = {
      {"siblings share a core", hyperthreaded, 4},
      {"the same core id in two packages counts twice", two_packages, 2},
      {"processor lines only: one per distinct number", "processor : 0\n\nprocessor : 1\n\nprocessor : 1\n", 2},
      {"a block missing physical id counts its processor", "processor : 0\ncore id : 0\n\nprocessor : 1\ncore id : 0\n", 2},
      {"the last block needs no blank line", "processor : 7\ncore id : 3\nphysical id : 0", 1},
      {"no processor, core id or physical id lines", "flags : fpu vme\nbogomips : 1.0\n", 0},
      {"an empty text", "", 0},
      {"a line without a colon sets an empty value", "processor\ncore id\nphysical id\n", 0},
      {"keys are case-sensitive", "Processor : 0\n", 0},
      {"thirty-two cores", thirty_two, 32},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_physical_cores(c.text), c.cores) << c.name;
  }
}

TEST(ProcReadings, UnreadableCpuinfoFallsBackToHalfTheLogicalProcessors) {
  // Unreadable cpuinfo gives half the logical count with a floor of 1: 16 gives 8, and 3 gives 3 /
  // 2 = 1.
  EXPECT_EQ(physical_cores(std::nullopt, 16), 8u);
  EXPECT_EQ(physical_cores(std::nullopt, 1), 1u);
  EXPECT_EQ(physical_cores(std::nullopt, 3), 1u);
  // Readable text without core lines gives 0; the halving applies only when the text is absent.
  EXPECT_EQ(physical_cores(std::string("flags : x\n"), 16), 0u);  // readable: no fallback
}

TEST(ProcReadings, CpuBrandIsTheFirstModelNameTrimmed) {
  // The first model name wins, with surrounding spaces and tabs trimmed.
  EXPECT_EQ(cpu_brand("processor : 0\nmodel name\t:  AMD Ryzen 7  \n\nprocessor : 1\nmodel name : Other\n"),
            "AMD Ryzen 7");
  EXPECT_EQ(cpu_brand("processor : 0\n"), "");
}

TEST(ProcReadings, MemoryPressure) {
  struct Case {
    const char* text;
    std::optional<std::uint8_t> load;
  };
  // Rounding goes half up (95.50 to 96, 0.49 to 0, 0.50 to 1) and values are clamped to 0–100.
  // Token order in a line does not matter, and full lines are ignored. An unparsable avg10 on the
  // first some line that has one ends the search with no value.
  const Case cases[] = {
      {"some avg10=95.50 avg60=1.00 avg300=0.00 total=1\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", 96},
      {"some avg10=0.49 avg60=0.00\n", 0},
      {"some avg10=0.50 avg60=0.00\n", 1},
      {"some avg10=-3 avg60=0.00\n", 0},
      {"some avg10=250 avg60=0.00\n", 100},
      {"some avg10=abc avg60=0.00\nsome avg10=50.00\n", std::nullopt},  // no later line is read
      {"full avg10=50.00\nsome avg60=1.00 avg10=42.4\n", 42},
      {"some avg60=1.00\nsome avg10=7.00\n", 7},  // a line without the token lets the next one count
      {"someavg10=50\n", std::nullopt},
      {"full avg10=50.00\n", std::nullopt},
      {"some avg10=\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_memory_pressure(c.text), c.load) << c.text;
  }
}

}  // namespace
}  // namespace orvek::models
