// The state every interface command and background task shares. The setup sequence
// builds it once; it is never replaced and lives until the process ends.
#pragma once

#include <atomic>

#include "app/profile_paths.hpp"
#include "app/tool_registry.hpp"
#include "core/job_registry.hpp"
#include "db/database_slot.hpp"

namespace orvek {

// Fields in this order, which is also the order of their release.
struct AppState {
  db::DatabaseSlot database;  // the one connection and the restoring flag; see lock_database
  ProfilePaths paths;
  ToolRegistry tools;  // empty
  GenerationRegistry generations;  // running replies, by conversation id
  DownloadRegistry downloads;      // running model downloads, by model key
  // True when the open database is encrypted; a restore sets it while commands read it.
  std::atomic<bool> database_encrypted{false};
};

}  // namespace orvek
