// Readers of the kernel's text files behind the device assessment. Each takes the file's
// text (read by the caller), so every case can be tried on a fixed text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::models {

struct MemoryFigures {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

// /proc/meminfo: MemTotal and MemAvailable in bytes. Without MemAvailable the available
// figure is MemFree + Buffers + Cached + SReclaimable - Shmem (saturating, at least 0).
MemoryFigures parse_meminfo(std::string_view text);

// Distinct cores in /proc/cpuinfo: one per distinct "core id"/"physical id" pair, and one
// per distinct processor number for blocks that lack either id. May be 0.
std::uint64_t count_physical_cores(std::string_view cpuinfo);

// The physical cores from cpuinfo's text, or half the logical processors (at least 1)
// when the file could not be read.
std::uint64_t physical_cores(const std::optional<std::string>& cpuinfo, std::uint64_t logical_cores);

// The trimmed "model name" of the first processor; empty when there is none.
std::string cpu_brand(std::string_view cpuinfo);

// The rounded, clamped "avg10=" figure of the first "some " line of
// /proc/pressure/memory; none when no such figure exists or it is not a number.
std::optional<std::uint8_t> parse_memory_pressure(std::string_view text);

}  // namespace orvek::models
