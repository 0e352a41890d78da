// What the memory decisions are made from: a fresh device assessment joined with the
// engine status, the configured context and the running indexing jobs, and the memory
// level it gives (0: chat and indexing may not hold memory at once; 1 and 2: they may).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/device/device.hpp"

namespace orvek::models {

struct LocalEngine;

struct ResourceSnapshot {
  bool available_ram_known = false;
  std::uint64_t available_ram_bytes = 0;
  std::string arch;
  std::string backend;
  std::optional<std::string> chat_model;
  std::optional<std::string> embedding_model;
  std::uint64_t total_ram_bytes = 0;
  std::uint64_t physical_cores = 0;
  std::uint64_t logical_cores = 0;
  std::uint64_t reclaimable_bytes = 0;  // engines a launch would replace; set by the admission
  std::uint32_t configured_context = 0;
  std::uint32_t embedding_jobs = 0;
  bool pressure_known = false;
  std::uint8_t memory_load_percent = 0;  // meaningful only when pressure_known
};

inline constexpr int kLowMemoryLevel = 0;

// The memory profile of the device assessment applied to a snapshot, except that the
// tests on available memory are made only when it is known.
int concurrency_level(const ResourceSnapshot& snapshot);

// "LOW_MEMORY", "STANDARD", "HIGH_MEMORY" for levels 0, 1, 2.
std::string_view memory_profile_name(int level);

// The snapshot's parts that come from the device assessment; the rest stays default.
ResourceSnapshot snapshot_from_assessment(const DeviceAssessment& assessment);

// A fresh snapshot: the device assessment, the engine status, the context (the override,
// else the engine settings' context size, 4096 when that lock is poisoned) and the
// embedding jobs counted now. Never fails.
ResourceSnapshot resource_snapshot(LocalEngine& engine, std::optional<std::uint32_t> context_override = {});

// resource_snapshot without override, the embedding jobs read once more just before returning.
ResourceSnapshot provider_resource_snapshot(LocalEngine& engine);

// concurrency_level of a fresh snapshot.
int engine_concurrency(LocalEngine& engine);

}  // namespace orvek::models
