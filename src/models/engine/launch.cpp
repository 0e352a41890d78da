#include "models/engine/launch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/file_ops.hpp"
#include "core/loopback_port.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"
#include "models/engine/arguments.hpp"
#include "models/engine/engine_record.hpp"
#include "models/engine/environment.hpp"
#include "models/engine/health.hpp"
#include "models/engine/keys.hpp"
#include "models/engine/log.hpp"

namespace orvek::models {

namespace {

namespace fs = std::filesystem;

std::mutex port_override_mutex;
std::function<std::uint16_t()> port_override;

// Starts on a new port, with a new key, after another program took the port first.
constexpr int kPortAttempts = 4;

Result<std::uint16_t> choose_engine_port() {
  {
    std::lock_guard hold(port_override_mutex);
    if (port_override) return port_override();
  }
  return choose_loopback_port();
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

// The caller's stop and the program's shut-down, as one token.
class CombinedStop {
 public:
  CombinedStop(std::stop_token caller, std::stop_token shutdown)
      : on_caller_(std::move(caller), Requester{&source_}), on_shutdown_(std::move(shutdown), Requester{&source_}) {}
  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Requester {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Requester> on_caller_;
  std::stop_callback<Requester> on_shutdown_;
};

}  // namespace

void override_engine_port(std::function<std::uint16_t()> chooser) {
  std::lock_guard hold(port_override_mutex);
  port_override = std::move(chooser);
}

fs::path engine_log_path(const EngineSupervisor& supervisor, EngineRole role) {
  return supervisor.log_dir() / fmt::format("llama-{}.log", engine_role_name(role));
}

namespace {

// One start on `port`: the engine log emptied, a fresh key file, the child and its health
// wait. Nothing when another program took the port first; the child and the key file are
// then gone, as after any failure.
Result<std::optional<EngineProcess>> start_on_port(EngineSupervisor& supervisor, const LaunchOptions& options,
                                                   const EngineLocation& location, EngineRole role, bool gpu,
                                                   std::uint16_t port, const std::stop_token& stop) {
  fs::path log_file = engine_log_path(supervisor, role);
  UniqueFd log_fd(open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (log_fd.get() < 0) return Unexpected(io_error_from_errno(errno));
  // The engine logs the user's prompts and paths: one an earlier version left readable by
  // all is its owner's alone too.
  if (fchmod(log_fd.get(), 0600) != 0) return Unexpected(io_error_from_errno(errno));

  if (auto created = create_private_directories(supervisor.keys_dir()); !created) return Unexpected(created.error());

  auto secret = generate_engine_secret();
  if (!secret) return Unexpected(secret.error());
  // Until the process record takes it over, the key file goes with any failure.
  auto key_file = write_key_file(supervisor.keys_dir(), role, *secret);
  if (!key_file) return Unexpected(key_file.error());

  const fs::path& executable = *location.executable;
  SpawnRequest request{
      .program = executable,
      .arguments = engine_arguments(*options.model_path, options.model_key, key_file->path(), options.context_size,
                                    options.threads, port, role, gpu),
      .environment = engine_environment(executable, current_environment()),
      .output_fd = log_fd.get(),
      // An engine holds gigabytes and a port: it must not outlive a program that crashed.
      .ends_with_program = true,
  };
  EngineBackend backend = gpu ? location.backend : EngineBackend::cpu;
  engine_log().info("starting llama-server ({}, {}) on port {}: {}", engine_role_name(role),
                    engine_backend_text(backend), port, path_text(*options.model_path));

  if (stop.stop_requested()) return Unexpected(launch_cancelled());
  auto child = ChildProcess::spawn(request);
  if (!child) {
    return Unexpected(coded_error("engine_failed", fmt::format("spawn failed: {}", error_reason(child.error()))));
  }
  // For a later start of the profile, should this engine outlive the program after all.
  auto record = write_engine_record(supervisor.log_dir(), role, child->pid(), key_file->path(), port);
  if (!record) {
    engine_log().warn("could not record the {} engine: {}", engine_role_name(role), error_display(record.error()));
  }

  auto started = std::chrono::steady_clock::now();
  auto health = wait_for_engine_health(supervisor.http(), supervisor.timings(), *child, port, secret->key, log_file,
                                       started, stop);
  if (!health) return Unexpected(health.error());  // the child and the key file go with it
  if (*health == EngineHealth::port_taken) return std::nullopt;
  engine_log().info("llama-server ({}) ready in {}", engine_role_name(role),
                    format_elapsed(std::chrono::steady_clock::now() - started));

  return EngineProcess{
      .child = std::move(*child),
      .model_key = options.model_key,
      .model_path = *options.model_path,
      .context_size = options.context_size,
      .threads = options.threads,
      .key = std::move(secret->key),
      .key_file = std::move(*key_file),
      .port = port,
      .backend = backend,
      .record = record ? std::move(*record) : EngineRecordFile(),
  };
}

}  // namespace

Result<EngineProcess> launch_engine(EngineSupervisor& supervisor, const LaunchOptions& options,
                                    const EngineLocation& location, EngineRole role, bool gpu, std::stop_token stop) {
  if (!location.executable) {
    return Unexpected(coded_error("engine_missing", "llama-server binary not found"));
  }
  if (!options.model_path) {
    return Unexpected(coded_error("no_model", fmt::format("model file missing: {}", options.model_key)));
  }
  struct stat metadata{};
  if (stat(options.model_path->c_str(), &metadata) != 0) {
    return Unexpected(coded_error("no_model", fmt::format("model file missing: {}", path_text(*options.model_path))));
  }

  CombinedStop combined(std::move(stop), supervisor.shutdown_token());
  for (int attempt = 1;; ++attempt) {
    auto port = choose_engine_port();
    if (!port) return Unexpected(port.error());
    auto started = start_on_port(supervisor, options, location, role, gpu, *port, combined.token());
    if (!started) return Unexpected(started.error());
    if (*started) return std::move(**started);
    if (attempt == kPortAttempts) {
      return Unexpected(coded_error("engine_failed", fmt::format("port {} is held by another program", *port)));
    }
    engine_log().warn("port {} was taken by another program before llama-server bound it; starting again on another",
                      *port);
  }
}

}  // namespace orvek::models
