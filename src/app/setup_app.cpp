/*
 * Builds the running application's state from the resolved profile in a fixed order. It registers
 * plug-ins and checks the profile and directories, then recovers an interrupted restore and opens
 * the database. It finds the engine and writes a diagnostic before creating the engine supervisor,
 * the local provider and AppState. Each step that can fail returns its error at once, so nothing
 * after it runs. The finished AppState goes into the shell's state store and is read back from
 * there for the engine settings and the catalogue refresh.
 */
#include "app/setup_app.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "app/catalog_refresh.hpp"
#include "app/diagnostic.hpp"
#include "app/engine_candidates.hpp"
#include "app/engine_shutdown.hpp"
#include "app/profile.hpp"
#include "app/profile_cell.hpp"
#include "app/setup_guards.hpp"
#include "app/visible_models.hpp"
#include "core/environment.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "db/backup/restore_recovery.hpp"
#include "db/startup_open.hpp"
#include "models/catalog/catalog.hpp"
#include "models/device/device.hpp"
#include "models/engine/leftover_engines.hpp"
#include "models/engine/location.hpp"
#include "models/engine/supervisor.hpp"
#include "net/http_client.hpp"
#include "providers/local_provider.hpp"
#include "shell/plugins.hpp"
#include "state/app_state.hpp"
#include "state/engine_settings_apply.hpp"

namespace orvek {
namespace {

Status register_setup_plugins(shell::Application& app) {
  const nlohmann::ordered_json& plugins = app.context().plugins;
  // A missing "updater" entry in the context's plug-in configuration is passed on as an empty
  // object, not reported as an error.
  const auto updater = plugins.find("updater");
  if (auto registered = shell::register_updater_plugin(
          app, updater != plugins.end() ? *updater : nlohmann::ordered_json::object());
      !registered) {
    return registered;
  }
  return app.register_plugin(shell::process_plugin());
}

std::optional<std::filesystem::path> find_engine_executable(const shell::Application& app) {
  std::optional<std::filesystem::path> resource_dir;
  // An empty resource directory counts as none, so the candidate list is built without it.
  if (std::filesystem::path dir = app.resource_dir(); !dir.empty()) resource_dir = std::move(dir);
  auto found = engine_binary_candidate(engine_binary_candidates(resource_dir));
  if (found) {
    logger()->info("llama-server: {}", path_display(*found));
  } else {
    logger()->error("llama-server binary not found; `make deps` builds it beside the executable");
  }
  return found;
}

}  // namespace

Status setup_app(shell::Application& app) { return setup_app_with_profile(app, current_profile()); }

Status setup_app_with_profile(shell::Application& app, const Profile* profile) {
  // Plug-ins are registered before the profile is checked, so they are in place even when setup
  // then fails on a missing profile.
  if (auto registered = register_setup_plugins(app); !registered) return registered;
  if (profile == nullptr) return std::unexpected(message_error(std::string(kProfileNotResolved)));

  // The shell and the profile must agree before storage is touched. The guard then either creates
  // production's directories or keeps the database of any other profile out of production.
  if (auto same = check_shell_data_directory(app.directories().data, *profile); !same) return same;
  ProfilePaths paths = profile_paths(*profile);
  if (auto guarded = guard_profile_storage(*profile, app.context().identifier, Environment::from_process()); !guarded) {
    return guarded;
  }
  logger()->info("profile {} cache {} documents {}", paths.profile_name, path_display(paths.cache_dir),
                 path_display(paths.documents_dir));

  // An interrupted restore is recovered before the database is opened, so the open sees the
  // recovered file.
  db::backup::recover_interrupted_restore(paths.database_file);
  auto database = db::open_startup_database(paths.config_dir, paths.database_file, app.resource_dir());
  if (!database) return std::unexpected(database.error());

  auto http_client = std::make_shared<const net::HttpClient>();
  const std::optional<std::filesystem::path> engine = find_engine_executable(app);

  StartupFacts facts{.device = models::assess_device(),
                     .engine_present = engine.has_value(),
                     .models_visible = count_visible_models(paths.models_dir),
                     .database_encrypted = database->encrypted,
                     .profile_name = paths.profile_name};
  // Models in the read-only directory are added to the visible total along with the writable ones.
  if (paths.models_read_dir) facts.models_visible += count_visible_models(*paths.models_read_dir);
  logger()->info("startup diagnostic profile={} encrypted={} engine_present={} models_visible={}", facts.profile_name,
                 facts.database_encrypted, facts.engine_present, facts.models_visible);
  write_diagnostic(paths.log_dir, diagnostic_text(facts));

  // Leftover engines are ended before the new supervisor is created, using the same log directory.
  models::end_leftover_engines(paths.log_dir);
  auto supervisor = std::make_shared<models::EngineSupervisor>(paths.log_dir, http_client, engine);
  if (engine) {
    logger()->info("bundled CPU engine is ready; an optional GPU build will not block it");
  } else {
    // With no executable found, located is published as false right away.
    supervisor->located().publish(false);
  }
  stop_engines_at_shutdown(app, supervisor);
  models::spawn_locate_engine_task(supervisor, paths.root_dir);

  models::Catalog catalog = models::load_builtin_catalog();
  auto local_provider =
      providers::new_local_provider(supervisor, http_client, paths.models_dir, paths.models_read_dir, catalog);

  auto state = std::make_shared<AppState>();
  {
    // The lock is held only inside this block, while the connection moves in and restoring is
    // cleared.
    auto slot = state->database.lock();
    slot->connection = std::move(database->connection);
    slot->restoring = false;
  }
  state->paths = std::move(paths);
  state->http_client = std::move(http_client);
  state->engine = supervisor;
  state->local_provider = local_provider;
  providers::make_local_provider(state->providers, std::move(local_provider));
  *state->catalog.write() = std::move(catalog);
  state->database_encrypted.store(database->encrypted);

  // From here on the store owns the state; managed is the shared pointer read back from that
  // store.
  manage_app_state(app.states(), std::move(state));
  std::shared_ptr<AppState> managed = app_state(app.states());
  apply_engine_settings(*managed);
  start_catalog_refresh(std::move(managed));
  return {};
}

}  // namespace orvek
