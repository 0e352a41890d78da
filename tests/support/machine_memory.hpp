// Pretends, while it lives, that the machine has `total_gib` of memory with
// `available_gib` free, so that the device assessment of the code under test sees it.
// Header only: it needs the models library, which only some test binaries link.
#pragma once

#include <cstdint>

#include <fmt/format.h>

#include "models/device/device.hpp"

namespace orvek::test {

class MachineMemory {
 public:
  MachineMemory(std::uint64_t total_gib, std::uint64_t available_gib) { set(total_gib, available_gib); }
  MachineMemory(const MachineMemory&) = delete;
  MachineMemory& operator=(const MachineMemory&) = delete;
  ~MachineMemory() { models::override_device_sources({}); }

  // Available memory given in bytes, for figures below a GiB.
  static void set_bytes(std::uint64_t total_bytes, std::uint64_t available_bytes) {
    models::override_device_sources([=] {
      models::DeviceSources sources;
      sources.meminfo = fmt::format("MemTotal: {} kB\nMemAvailable: {} kB\n", total_bytes >> 10, available_bytes >> 10);
      sources.logical_cores = 4;
      return sources;
    });
  }
  static void set(std::uint64_t total_gib, std::uint64_t available_gib) {
    set_bytes(total_gib << 30, available_gib << 30);
  }
};

}  // namespace orvek::test
