/*
 * Builds the supervisor and guards its engine location with a mutex, so readers always get a whole
 * copy and a replacement is never seen half-done.
 */
#include "models/engine/supervisor.hpp"

#include <utility>

namespace orvek::models {

EngineSupervisor::EngineSupervisor(std::filesystem::path log_dir, std::shared_ptr<const net::HttpClient> http,
                                   std::optional<std::filesystem::path> resource_build, EngineTimings timings)
    : log_dir_(std::move(log_dir)),
      http_(std::move(http)),
      location_{.executable = std::move(resource_build), .cpu_fallback = std::nullopt, .backend = EngineBackend::cpu},
      timings_(timings) {}

EngineLocation EngineSupervisor::location() const {
  std::lock_guard hold(location_mutex_);
  return location_;
}

void EngineSupervisor::replace_location(EngineLocation location) {
  std::lock_guard hold(location_mutex_);
  location_ = std::move(location);
}

}  // namespace orvek::models
