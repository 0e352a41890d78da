// The updater plug-in: the page's update handle is a PendingUpdate in the resource table.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/tasks.hpp"
#include "net/http_client.hpp"
#include "shell/application.hpp"
#include "shell/arguments.hpp"
#include "shell/plugins.hpp"
#include "updater/minisign.hpp"
#include "updater/package_download.hpp"
#include "updater/package_install.hpp"
#include "updater/restart_watch.hpp"
#include "updater/staged_file.hpp"
#include "updater/update_check.hpp"

namespace orvek::shell {
namespace {

using updater::kLogTarget;

// How long the old program waits for an update to show its window before leaving it be.
constexpr std::chrono::seconds kHandOverLimit{15};

// One per update handle given to the page. check fills manifest, a Steps::download run stores its
// verified package in downloaded, and a later install takes it out; the resource table holds the
// owning pointer.
struct PendingUpdate {
  updater::Manifest manifest;
  std::mutex mutex;
  std::optional<updater::StagedFile> downloaded;  // verified, waiting for `install`; guarded by mutex
};

// Shared by all four updater commands through the shared_ptr each command lambda captures, so
// worker tasks keep it alive after the command returns.
struct UpdaterService {
  updater::UpdaterConfig config;
  net::HttpClient client;
  // begin_run claims it with exchange, and run_steps clears it when the work ends or cannot start.
  // check never touches it, so checks can run alongside a download.
  std::atomic<bool> busy{false};  // one download or installation at a time
  std::mutex mutex;
  // Weak pointers, so a handle the page closes in the resource table is freed there. Expired
  // entries are pruned each time a check finds an update.
  std::map<std::uint32_t, std::weak_ptr<PendingUpdate>> handles;  // guarded by mutex; the table owns them
};

// Updater failures reach the page as a serialized message error, unlike the argument refusals,
// which are passed on as they come.
void reject_with(Invocation& call, std::string text) { call.responder->reject(serialize_error(message_error(std::move(text)))); }

nlohmann::ordered_json handle_answer(std::uint32_t rid, const std::string& current, const updater::Manifest& manifest) {
  nlohmann::ordered_json answer;
  answer["rid"] = rid;
  answer["available"] = true;
  answer["currentVersion"] = current;
  answer["version"] = manifest.version;
  // A missing date or missing notes become JSON null, not absent keys.
  answer["date"] = manifest.pub_date ? nlohmann::ordered_json(*manifest.pub_date) : nlohmann::ordered_json(nullptr);
  answer["body"] = manifest.notes ? nlohmann::ordered_json(*manifest.notes) : nlohmann::ordered_json(nullptr);
  answer["rawJson"] = manifest.raw;
  return answer;
}

void check(const std::shared_ptr<UpdaterService>& service, Invocation& call, Application& app) {
  const std::string current = app.context().package.version_text;
  auto responder = call.responder;
  // The version text is copied into the task, but app is captured by reference, so the Application
  // must outlive the task.
  auto started = spawn_task([service, responder, current, &app] {
    const auto running = updater::parse_semver(current);
    if (!running) {
      responder->reject(serialize_error(message_error("the running version is not a semantic version: " + current)));
      return;
    }
    auto found = updater::check_for_update(service->client, service->config, *running);
    if (!found) {
      responder->reject(serialize_error(message_error(std::move(found.error()))));
      return;
    }
    // found holds an optional manifest: an empty one means no newer version, which is answered as
    // null rather than as an object.
    if (!*found) {
      responder->resolve(nullptr);
      return;
    }
    auto pending = std::make_shared<PendingUpdate>();
    pending->manifest = std::move(**found);
    // From here the table owns pending and handles only observes it, so closing the resource alone
    // decides its lifetime.
    const auto rid = app.resources().add(pending);
    {
      std::lock_guard hold(service->mutex);
      // Pruning under the same lock keeps handles from growing with every check whose handle has
      // since been closed.
      std::erase_if(service->handles, [](const auto& entry) { return entry.second.expired(); });
      service->handles.emplace(rid, pending);
    }
    logger(kLogTarget)->info("update {} is available", pending->manifest.version);
    responder->resolve(handle_answer(rid, current, pending->manifest));
  });
  // Only a failure to start the task is answered here; every other outcome is answered from inside
  // the task.
  if (!started) reject_with(call, "cannot start the update check: " + error_display(started.error()));
}

// What a download or installation starts from, once its refusals have been passed.
struct Run {
  std::shared_ptr<PendingUpdate> pending;
  // Decoded from config.pubkey afresh for each run.
  updater::PublicKey key;
  std::filesystem::path executable;
};

// The refusals shared by `download`, `install` and `download_and_install`; on success the
// service is busy until the caller's work ends.
std::optional<Run> begin_run(const std::shared_ptr<UpdaterService>& service, Invocation& call, Application& app) {
  // Order matters: busy is claimed last, so every earlier refusal leaves the service free without
  // having to reset the flag.
  const auto rid = rid_argument(call, "rid");
  if (!rid) {
    call.responder->reject(rid.error());
    return std::nullopt;
  }
  if (service->config.pubkey.empty()) {
    reject_with(call, "this build has no key to verify updates with, so updates cannot be installed");
    return std::nullopt;
  }
  auto key = updater::decode_public_key(service->config.pubkey);
  if (!key) {
    reject_with(call, key.error());
    return std::nullopt;
  }
  std::shared_ptr<PendingUpdate> pending;
  {
    std::lock_guard hold(service->mutex);
    // lock() gives null once the table has released the handle.
    if (const auto it = service->handles.find(*rid); it != service->handles.end()) pending = it->second.lock();
  }
  // A running task may still hold a closed handle: the table says whether it is open.
  if (!pending || !app.resources().get(*rid)) {
    reject_with(call, fmt::format("update resource id {} is unknown or closed", *rid));
    return std::nullopt;
  }
  // The package is staged in the executable's directory and installed over the executable, so both
  // need its path.
  if (app.executable().empty()) {
    reject_with(call, "the program's own file is unknown, so it cannot be updated");
    return std::nullopt;
  }
  // exchange returns the old value, so of two calls racing here only the first sees false and goes
  // on.
  if (service->busy.exchange(true)) {
    reject_with(call, "an update is already being downloaded or installed");
    return std::nullopt;
  }
  return Run{std::move(pending), *key, app.executable()};
}

// Downloads and verifies the package of the run's update.
std::expected<updater::StagedFile, std::string> fetch_verified(const UpdaterService& service, const Run& run,
                                                               const std::optional<Channel>& events) {
  const auto& manifest = run.pending->manifest;
  // The signature is decoded before any download, so a malformed signature fails without network
  // work.
  auto signature = updater::decode_signature(manifest.signature);
  if (!signature) return std::unexpected(signature.error());
  // Events are dropped when there is no channel, and the result of send is ignored, so a failed
  // delivery does not stop the download.
  const updater::UpdateEventSink on_event = [&events](nlohmann::ordered_json event) {
    if (events) static_cast<void>(events->send(std::move(event)));
  };
  // Staging beside the executable puts the file in the directory that register_updater_plugin
  // sweeps for stale staged files.
  auto staged =
      updater::download_package(service.client, service.config, manifest.url, run.executable.parent_path(), on_event);
  if (!staged) return staged;
  // Checks the staged file, through its descriptor, against the key, the manifest's signature and
  // its version.
  if (auto verified = updater::verify_package_file(staged->fd(), run.key, *signature, manifest.version); !verified) {
    return std::unexpected(verified.error());
  }
  return staged;
}

// After an installation: the restart that follows waits for the new program to show its
// window, and rolls back when it ends first.
void watch_restart(Application& app, const std::filesystem::path& executable) {
  // This runs on a worker task, so set_restart_watch is posted to the main thread. executable is
  // copied, while app is taken by reference.
  app.post_to_main([&app, executable] {
    app.set_restart_watch([executable](pid_t child, const std::function<void()>& start_again) {
      updater::await_new_program(child, executable, kHandOverLimit, start_again);
    });
  });
}

enum class Steps { download, install, both };

// download fetches and stores the package in pending. install takes the stored package and
// installs it. both fetches and installs without storing.
void run_steps(const std::shared_ptr<UpdaterService>& service, Invocation& call, Application& app, Steps steps) {
  std::optional<Channel> events;
  // Only steps that download read an onEvent channel; for install, events stays empty.
  if (steps != Steps::install) {
    auto channel = channel_argument(call, "onEvent");
    if (!channel) {
      call.responder->reject(channel.error());
      return;
    }
    events = std::move(*channel);
  }
  // begin_run answers its own refusals, so an empty result only returns.
  auto run = begin_run(service, call, app);
  if (!run) return;
  auto responder = call.responder;
  // mutable lets the body move out of run and events. Answers go through the copied responder,
  // because the task outlives this call.
  auto work = [service, responder, events = std::move(events), run = std::move(*run), steps, &app]() mutable {
    auto outcome = [&]() -> std::expected<void, std::string> {
      std::optional<updater::StagedFile> staged;
      if (steps == Steps::install) {
        std::lock_guard hold(run.pending->mutex);
        if (!run.pending->downloaded) return std::unexpected(std::string("the update has not been downloaded"));
        // Moving out and resetting leaves downloaded empty, so a second install of the same handle
        // is refused until another download stores a package.
        staged = std::move(run.pending->downloaded);
        run.pending->downloaded.reset();
      } else {
        auto fetched = fetch_verified(*service, run, events);
        if (!fetched) return std::unexpected(fetched.error());
        staged = std::move(*fetched);
      }
      // A download-only run stops here, leaving the verified file for a later install.
      if (steps == Steps::download) {
        std::lock_guard hold(run.pending->mutex);
        run.pending->downloaded = std::move(staged);
        return {};
      }
      if (auto installed = updater::install_package(*staged, run.executable); !installed) return installed;
      logger(kLogTarget)->info("update {} installed", run.pending->manifest.version);
      // The restart watch is set only after a successful installation.
      watch_restart(app, run.executable);
      return {};
    }();
    // The channel is finished on success and on failure alike, before busy is cleared and the
    // answer is sent.
    if (events) events->finish();
    // Cleared before the answer, so the page may start another run as soon as it hears back.
    service->busy = false;
    if (!outcome) {
      logger(kLogTarget)->warn("update failed: {}", outcome.error());
      responder->reject(serialize_error(message_error(std::move(outcome.error()))));
      return;
    }
    responder->resolve(nullptr);
  };
  // If the task cannot start, busy is released here, because the work that would clear it never
  // runs.
  if (auto started = spawn_task(std::move(work)); !started) {
    service->busy = false;
    reject_with(call, "cannot start the update: " + error_display(started.error()));
  }
}

}  // namespace

Plugin updater_plugin(const nlohmann::ordered_json& settings) {
  // One service per plug-in: the configuration is read from settings once and shared by all its
  // commands.
  auto service = std::make_shared<UpdaterService>();
  service->config = updater::updater_config_from_settings(settings);
  Plugin plugin{.name = "updater", .commands = {}};
  plugin.commands["check"] = [service](Invocation& call, Application& app) { check(service, call, app); };
  plugin.commands["download"] = [service](Invocation& call, Application& app) {
    run_steps(service, call, app, Steps::download);
  };
  plugin.commands["install"] = [service](Invocation& call, Application& app) {
    run_steps(service, call, app, Steps::install);
  };
  plugin.commands["download_and_install"] = [service](Invocation& call, Application& app) {
    run_steps(service, call, app, Steps::both);
  };
  return plugin;
}

Status register_updater_plugin(Application& app, const nlohmann::ordered_json& settings) {
  // A failed registration is returned before any file work.
  if (auto registered = app.register_plugin(updater_plugin(settings)); !registered) return registered;
  const std::filesystem::path executable = app.executable();
  // With no known executable there is no directory to clean, and registration still succeeds.
  if (executable.empty()) return {};
  updater::remove_stale_staged_files(executable.parent_path());
  // The hook is run through run_window_shown_hooks, which on_load_changed calls each time a page
  // load finishes.
  app.add_window_shown_hook([executable] { updater::discard_previous_copy(executable); });
  return {};
}

}  // namespace orvek::shell
