// The one record through which the program knows and controls its engine: which build of
// llama-server to run and whether that choice is settled, the HTTP client for health
// checks, and at most one running engine process per role.
//
// Locks: the launch lock serialises every start and reuse decision of both roles and is
// held across a whole launch; the location and the two slots are held only briefly. Lock
// order: launch lock, then location, then a slot (chat before embedding when both).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/child_process.hpp"
#include "core/watch_channel.hpp"
#include "models/device/vulkan_probe.hpp"
#include "models/engine/engine_record.hpp"
#include "models/engine/keys.hpp"
#include "models/engine/role.hpp"
#include "net/http_client.hpp"

namespace orvek::models {

struct EngineLocation {
  std::optional<std::filesystem::path> executable;    // none: no usable build was found
  std::optional<std::filesystem::path> cpu_fallback;  // the resource build, while a GPU build is the executable
  EngineBackend backend = EngineBackend::cpu;        // anything but cpu makes launches use the GPU
};

// How long the engine code waits for what. The defaults are the program's; tests shorten
// the ones they need to reach.
struct EngineTimings {
  std::chrono::milliseconds locate_wait{std::chrono::seconds(180)};
  std::chrono::milliseconds health_pause{300};
  std::chrono::milliseconds health_request{std::chrono::seconds(2)};
  std::chrono::milliseconds health_limit{std::chrono::seconds(300)};
  std::chrono::milliseconds exit_wait{std::chrono::seconds(3)};  // for a killed child
};

// One running engine. Releasing it deletes its key file and its record, then kills the
// child if it is still running, without waiting for it.
struct EngineProcess {
  ChildProcess child;
  std::string model_key;
  std::filesystem::path model_path;
  std::uint32_t context_size = 0;
  std::uint32_t threads = 0;
  std::string key;  // 64 lower-case hexadecimal characters
  KeyFile key_file;  // declared after child: deleted before the child is released
  std::uint16_t port = 0;
  EngineBackend backend = EngineBackend::cpu;
  EngineRecordFile record;  // empty when it could not be written
};

struct EngineSlot {
  std::mutex mutex;
  std::optional<EngineProcess> process;
};

class EngineSupervisor {
 public:
  // The located flag starts true; the caller publishes false when it found no resource build.
  EngineSupervisor(std::filesystem::path log_dir, std::shared_ptr<const net::HttpClient> http,
                   std::optional<std::filesystem::path> resource_build, EngineTimings timings = {});
  EngineSupervisor(const EngineSupervisor&) = delete;
  EngineSupervisor& operator=(const EngineSupervisor&) = delete;

  const std::filesystem::path& log_dir() const { return log_dir_; }
  std::filesystem::path keys_dir() const { return log_dir_ / "keys"; }
  WatchChannel<bool>& located() { return located_; }
  const net::HttpClient& http() const { return *http_; }
  const EngineTimings& timings() const { return timings_; }

  // A copy of the chosen build, taken under the location lock.
  EngineLocation location() const;
  void replace_location(EngineLocation location);

  std::mutex& launch_lock() { return launch_lock_; }
  EngineSlot& slot(EngineRole role) { return role == EngineRole::chat ? chat_ : embedding_; }

  // Set once the program is shutting down: no launch stores a process after it, and a
  // launch in progress gives up at its next check.
  bool shutting_down() const { return shutdown_.stop_requested(); }
  std::stop_token shutdown_token() const { return shutdown_.get_token(); }
  void begin_shutdown() { shutdown_.request_stop(); }

 private:
  std::filesystem::path log_dir_;
  WatchChannel<bool> located_{true};
  std::shared_ptr<const net::HttpClient> http_;
  mutable std::mutex location_mutex_;
  EngineLocation location_;
  std::mutex launch_lock_;
  EngineSlot chat_;
  EngineSlot embedding_;
  EngineTimings timings_;
  std::stop_source shutdown_;
};

}  // namespace orvek::models
