/*
 * Builds resource snapshots from a fresh device assessment plus the engine's state. It then turns
 * a snapshot into a memory level from 0 to 2, and that level picks the profile name.
 */
#include "models/resources/snapshot.hpp"

#include "models/engine/local_engine.hpp"
#include "models/engine/status.hpp"

namespace orvek::models {

int concurrency_level(const ResourceSnapshot& snapshot) {
  const std::uint64_t total = snapshot.total_ram_bytes;
  const std::uint64_t available = snapshot.available_ram_bytes;
  const bool known = snapshot.available_ram_known;
  // Under 10 GiB total, or under 4 GiB available when that is known, the level is 0 whatever the
  // pressure.
  if (total < 10 * kGiB) return 0;
  if (known && available < 4 * kGiB) return 0;
  // Calm means the pressure is unknown, under 90 percent, or offset by at least 8 GiB known free.
  // Example: 16 GiB total, 6 GiB free and 95 percent load is not calm and gives 0. 32 GiB total, 6
  // GiB free and unknown load is calm and gives 1.
  const bool calm = !snapshot.pressure_known || snapshot.memory_load_percent < 90 || (known && available >= 8 * kGiB);
  if (calm) {
    if (total < 24 * kGiB) return 1;
    if (known && available < 8 * kGiB) return 1;
    return 2;
  }
  return total >= 24 * kGiB ? 1 : 0;
}

std::string_view memory_profile_name(int level) {
  switch (level) {
    case 0:
      return "LOW_MEMORY";
    case 1:
      return "STANDARD";
    // Any level other than 0 and 1 is reported as the high profile.
    default:
      return "HIGH_MEMORY";
  }
}

ResourceSnapshot snapshot_from_assessment(const DeviceAssessment& assessment) {
  ResourceSnapshot snapshot;
  snapshot.available_ram_known = assessment.available_ram_known;
  snapshot.available_ram_bytes = assessment.available_ram_bytes;
  snapshot.arch = assessment.arch;
  snapshot.total_ram_bytes = assessment.total_ram_bytes;
  snapshot.physical_cores = assessment.physical_cores;
  snapshot.logical_cores = assessment.logical_cores;
  snapshot.pressure_known = assessment.memory_load_percent.has_value();
  // The load defaults to 0 when absent; pressure_known records whether it means anything.
  snapshot.memory_load_percent = assessment.memory_load_percent.value_or(0);
  return snapshot;
}

ResourceSnapshot resource_snapshot(LocalEngine& engine, std::optional<std::uint32_t> context_override) {
  ResourceSnapshot snapshot = snapshot_from_assessment(assess_device());
  const EngineStatus status = engine_status_snapshot(*engine.supervisor);
  snapshot.backend = std::string(engine_backend_text(status.backend));
  if (status.chat) snapshot.chat_model = status.chat->model_key;
  if (status.embedding) snapshot.embedding_model = status.embedding->model_key;
  snapshot.configured_context = context_override ? *context_override : configured_context_size(engine.engine_settings);
  snapshot.embedding_jobs = embedding_job_count(*engine.activity);
  return snapshot;
}

ResourceSnapshot provider_resource_snapshot(LocalEngine& engine) {
  ResourceSnapshot snapshot = resource_snapshot(engine);
  snapshot.embedding_jobs = embedding_job_count(*engine.activity);
  return snapshot;
}

int engine_concurrency(LocalEngine& engine) { return concurrency_level(resource_snapshot(engine)); }

}  // namespace orvek::models
