// Starting, reusing and stopping the engine of each role. At most one engine runs per
// role; a request reuses it while it serves exactly the same launch, and replaces it
// otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "core/error.hpp"
#include "models/engine/options.hpp"
#include "models/engine/role.hpp"
#include "models/engine/supervisor.hpp"

namespace orvek::models {

struct EngineConnection {
  std::string base_url;            // "http://127.0.0.1:<port>"
  std::optional<std::string> key;  // always the process's key here
};

// The running engine of `role` when it matches `options`, else a new one (a GPU start
// that fails with engine_failed is retried once on the CPU build). Serialised with every
// other start of either role. A stop request or the program's shut-down abandons the
// launch: its child is killed, its key file deleted, nothing is stored.
Result<EngineConnection> ensure_engine_running(EngineSupervisor& supervisor, EngineRole role,
                                               const LaunchOptions& options, std::stop_token stop = {});

// Whether the running engine of `role` would be reused for `options`.
bool engine_matches_request(EngineSupervisor& supervisor, EngineRole role, const LaunchOptions& options);

// Deletes the key files in the keys directory that belong to no process held in a slot.
void remove_stale_key_files(EngineSupervisor& supervisor);

// Kills the engine of `role` (SIGKILL) and waits for it up to 3 s; the slot is emptied
// in any case. Fails with process_cleanup_failed when the child did not end in time.
Status stop_engine_process(EngineSupervisor& supervisor, EngineRole role);

// stop_engine_process with any failure discarded.
void stop_engine_role(EngineSupervisor& supervisor, EngineRole role);

// Both roles, chat first: the body of the command `stop_engine`.
void stop_engine(EngineSupervisor& supervisor);

// The program's shut-down: no engine may outlive it. Abandons a launch in progress,
// waits for it to let go of the launch lock, and stops both roles; later launches fail.
void shutdown_engines(EngineSupervisor& supervisor);

// The resident memory in bytes of the role's running engine; none for an empty slot, a
// reaped child, or a reading of 0.
std::optional<std::uint64_t> engine_process_rss(EngineSupervisor& supervisor, EngineRole role);

}  // namespace orvek::models
