// What the local provider shares with the memory admission and the concurrency rules: the
// engine supervisor, the engine settings, the activity counters, the admission table and
// the model directories. The provider owns one; the application reaches the engine
// settings through it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "models/admission/table.hpp"
#include "models/engine/settings.hpp"
#include "models/engine/supervisor.hpp"
#include "models/resources/activity.hpp"

namespace orvek::models {

struct LocalEngine {
  LocalEngine(std::shared_ptr<EngineSupervisor> supervisor, std::filesystem::path models_dir,
              std::optional<std::filesystem::path> models_read_dir)
      : supervisor(std::move(supervisor)),
        models_dir(std::move(models_dir)),
        models_read_dir(std::move(models_read_dir)) {}
  LocalEngine(const LocalEngine&) = delete;
  LocalEngine& operator=(const LocalEngine&) = delete;

  std::shared_ptr<EngineSupervisor> supervisor;
  std::filesystem::path models_dir;                      // writable
  std::optional<std::filesystem::path> models_read_dir;  // read-only, when configured
  EngineSettingsSlot engine_settings;
  std::shared_ptr<ActivityCounters> activity = std::make_shared<ActivityCounters>();
  AdmissionTableSlot admission_table;
};

// The configured context size, 4096 when the settings' lock is poisoned.
std::uint32_t configured_context_size(EngineSettingsSlot& settings);

}  // namespace orvek::models
