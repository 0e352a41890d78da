/*
 * Keeps at most one EngineProcess per role in the supervisor's slots and decides when it is
 * reused, replaced or stopped. ensure_engine_running holds the launch lock for the whole
 * check-launch-store sequence but each slot mutex only briefly, so slot readers are not held up by
 * a launch. shutdown_engines sets the shut-down flag before taking the launch lock, and the flag
 * is checked again before a new process is stored. Stopping takes the process out of its slot
 * under the lock and kills it outside the lock.
 */
#include "models/engine/lifecycle.hpp"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "models/engine/health.hpp"
#include "models/engine/launch.hpp"
#include "models/engine/location.hpp"
#include "models/engine/log.hpp"

namespace orvek::models {

namespace {

namespace fs = std::filesystem;

// The path's components as a path library compares them: repeated and trailing
// separators, and "." after the first component, make no difference.
std::vector<std::string> path_components(const fs::path& path) {
  // Example: "/a//b/./c/" iterates as "/", "a", "b", ".", "c", "" and yields {"/", "a", "b", "c"};
  // a leading "." as in "./x" is kept.
  std::vector<std::string> components;
  for (const auto& element : path) {
    const std::string& text = element.native();
    if (text.empty() || (text == "." && !components.empty())) continue;
    components.push_back(text);
  }
  return components;
}

bool same_path(const fs::path& a, const fs::path& b) { return path_components(a) == path_components(b); }

bool still_running(ChildProcess& child) {
  // A failed try_wait counts as not running, as does an exited child; only a successful check with
  // no exit status means alive.
  auto state = child.try_wait();
  return state && !state->has_value();
}

bool process_matches(EngineProcess& process, const LaunchOptions& options, EngineBackend backend) {
  // Every launch parameter must be equal and the child still alive; a request without a model path
  // never matches, so the held engine is replaced.
  return process.context_size == options.context_size && process.threads == options.threads &&
         process.model_key == options.model_key && options.model_path &&
         same_path(process.model_path, *options.model_path) && process.backend == backend &&
         still_running(process.child);
}

EngineConnection connection_to(const EngineProcess& process) {
  return EngineConnection{.base_url = fmt::format("http://127.0.0.1:{}", process.port), .key = process.key};
}

// Kills the child and waits for it briefly before the record goes; a child that outlives
// the wait is reaped in the background once the record is released.
void retire(EngineSupervisor& supervisor, EngineProcess& process) {
  // The wait runs only when the kill was delivered.
  if (process.child.kill()) (void)process.child.wait_for(supervisor.timings().exit_wait);
}

Result<EngineProcess> launch_with_fallback(EngineSupervisor& supervisor, EngineRole role, const LaunchOptions& options,
                                           std::stop_token stop) {
  EngineLocation location = supervisor.location();
  bool gpu = location.backend != EngineBackend::cpu;
  auto launched = launch_engine(supervisor, options, location, role, gpu, stop);
  // The first result stands when it succeeded, when it was already a CPU start, or when it failed
  // for a reason other than engine_failed, such as launch_cancelled or no_model.
  if (launched || !gpu || !has_code(launched.error(), "engine_failed")) return launched;

  engine_log().warn("graphics engine failed, retrying on the CPU build: {}", error_display(launched.error()));
  std::error_code ignored;
  // A separate CPU build is used when one exists on disk; otherwise the same executable is started
  // again with gpu false and the CPU backend.
  EngineLocation fallback =
      location.cpu_fallback && fs::is_regular_file(*location.cpu_fallback, ignored)
          ? EngineLocation{.executable = location.cpu_fallback, .cpu_fallback = std::nullopt,
                           .backend = EngineBackend::cpu}
          : EngineLocation{.executable = location.executable, .cpu_fallback = location.cpu_fallback,
                           .backend = EngineBackend::cpu};
  auto second = launch_engine(supervisor, options, fallback, role, false, stop);
  if (!second) return launched;  // the caller sees why the GPU build failed
  // Storing the CPU location makes later launches start the CPU build directly and compare their
  // backend against it.
  supervisor.replace_location(std::move(fallback));
  return second;
}

}  // namespace

Result<EngineConnection> ensure_engine_running(EngineSupervisor& supervisor, EngineRole role,
                                               const LaunchOptions& options, std::stop_token stop) {
  std::lock_guard launch(supervisor.launch_lock());
  if (supervisor.shutting_down() || stop.stop_requested()) return Unexpected(launch_cancelled());
  // This wait may end at its time limit; the launch then goes on with whatever location the
  // supervisor holds.
  wait_engine_located(supervisor);

  EngineBackend backend = supervisor.location().backend;
  EngineSlot& slot = supervisor.slot(role);
  {
    std::lock_guard hold(slot.mutex);
    if (slot.process) {
      if (process_matches(*slot.process, options, backend)) return connection_to(*slot.process);
      // The old engine is stopped before the new one starts, so a role never has two. Its slot is
      // emptied, so remove_stale_key_files below deletes its key file too.
      retire(supervisor, *slot.process);
      slot.process.reset();
    }
  }

  remove_stale_key_files(supervisor);
  auto launched = launch_with_fallback(supervisor, role, options, stop);
  if (!launched) return Unexpected(launched.error());

  std::lock_guard hold(slot.mutex);
  // The shut-down stops what the slots hold; a launch that ends after it must not add to them.
  if (supervisor.shutting_down()) return Unexpected(launch_cancelled());
  slot.process = std::move(*launched);
  return connection_to(*slot.process);
}

bool engine_matches_request(EngineSupervisor& supervisor, EngineRole role, const LaunchOptions& options) {
  EngineBackend backend = supervisor.location().backend;
  EngineSlot& slot = supervisor.slot(role);
  std::lock_guard hold(slot.mutex);
  return slot.process && process_matches(*slot.process, options, backend);
}

void remove_stale_key_files(EngineSupervisor& supervisor) {
  std::vector<fs::path> live;
  for (EngineRole role : {EngineRole::chat, EngineRole::embedding}) {
    EngineSlot& slot = supervisor.slot(role);
    std::lock_guard hold(slot.mutex);
    // Paths are copied under each slot's lock; the directory is then scanned with no lock held,
    // and the scan stops at its first error.
    if (slot.process) live.push_back(slot.process->key_file.path());
  }
  std::error_code error;
  for (fs::directory_iterator it(supervisor.keys_dir(), error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    std::error_code unreadable;
    // Only .key entries are candidates. symlink_status keeps a link to a directory from being
    // skipped as a directory, and fs::remove deletes the link, not its target.
    if (path.extension() != ".key" || it->symlink_status(unreadable).type() == fs::file_type::directory) continue;
    bool belongs_to_live = false;
    for (const auto& key_file : live) belongs_to_live = belongs_to_live || same_path(path, key_file);
    if (!belongs_to_live) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  }
}

Status stop_engine_process(EngineSupervisor& supervisor, EngineRole role) {
  std::optional<EngineProcess> process;
  {
    EngineSlot& slot = supervisor.slot(role);
    std::lock_guard hold(slot.mutex);
    // Taking the process out under the lock lets the kill and the wait run without holding the
    // slot mutex.
    process = std::exchange(slot.process, std::nullopt);
  }
  if (!process) return {};
  if (auto state = process->child.try_wait(); state && state->has_value()) return {};

  (void)process->child.kill();
  // The kill's result is ignored because the child may exit between try_wait and kill; the wait
  // decides the outcome.
  auto waited = process->child.wait_for(supervisor.timings().exit_wait);
  if (!waited) {
    return Unexpected(coded_error("process_cleanup_failed", fmt::format("{} process did not exit: {}",
                                                                       fmt_engine_role(role),
                                                                       error_reason(waited.error()))));
  }
  // No exit status means the wait timed out; the child is sent another kill before the failure is
  // returned.
  if (!waited->has_value()) {
    (void)process->child.kill();
    return Unexpected(coded_error("process_cleanup_failed",
                                  fmt::format("{} process did not exit before the timeout", fmt_engine_role(role))));
  }
  return {};
}

void stop_engine_role(EngineSupervisor& supervisor, EngineRole role) {
  (void)stop_engine_process(supervisor, role);
}

void stop_engine(EngineSupervisor& supervisor) {
  stop_engine_role(supervisor, EngineRole::chat);
  stop_engine_role(supervisor, EngineRole::embedding);
}

void shutdown_engines(EngineSupervisor& supervisor) {
  supervisor.begin_shutdown();
  // A launch in progress sees the shut-down at its next check and lets go of its child.
  std::lock_guard launch(supervisor.launch_lock());
  stop_engine(supervisor);
}

std::optional<std::uint64_t> engine_process_rss(EngineSupervisor& supervisor, EngineRole role) {
  pid_t pid = -1;
  {
    EngineSlot& slot = supervisor.slot(role);
    std::lock_guard hold(slot.mutex);
    if (!slot.process || slot.process->child.reaped()) return std::nullopt;
    pid = slot.process->child.pid();
  }
  std::ifstream statm(fmt::format("/proc/{}/statm", pid));
  std::uint64_t total_pages = 0;
  std::uint64_t resident_pages = 0;
  // statm's first two fields are the total and resident sizes in pages; for example, 2560 resident
  // pages at 4096 bytes each give 10485760 bytes.
  if (!(statm >> total_pages >> resident_pages) || resident_pages == 0) return std::nullopt;
  return resident_pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace orvek::models
