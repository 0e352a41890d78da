/*
 * Command bodies for privacy status, local data deletion, backup and restore. Each builds a
 * context from the shared state and the process's directories and hands it to the privacy or
 * backup routines. A restore also receives a busy check that looks at the job registries and the
 * local provider's activity counters.
 */
#include "commands/privacy/privacy_commands.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "commands/privacy/local_data.hpp"
#include "core/environment.hpp"
#include "core/job_registry.hpp"
#include "core/os_directories.hpp"
#include "db/backup/create_backup.hpp"
#include "db/backup/restore.hpp"
#include "db/key_store_constants.hpp"
#include "models/resources/activity.hpp"
#include "state/profile_paths.hpp"

namespace orvek::commands {

namespace {

namespace fs = std::filesystem;

// The scope refers to the state's database slot and encryption flag, so it must not outlive the
// state.
LocalDataScope local_data_scope(AppState& state) {
  return LocalDataScope{
      .database = state.database,
      .database_encrypted = state.database_encrypted,
      .profile_name = state.paths.profile_name,
      .root_dir = state.paths.root_dir,
      .cache_dir = state.paths.cache_dir,
      .log_dir = state.paths.log_dir,
  };
}

// A failure is carried as a display string in the ProductionRoot value rather than failing the
// command here; the backup routines decide what to do with it.
db::backup::ProductionRoot production_root() {
  auto root = os_data_directory(kBundleIdentifier);
  if (!root) {
    return std::unexpected(error_display(root.error()));
  }
  return *root;
}

// vec0.so sits beside the executable; setup registered it already, so this only matters
// if nothing did.
fs::path resource_dir() {
  std::error_code ec;
  // The error_code overload does not throw; if the link cannot be read, the result is an empty
  // path.
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

// A restore must not start under a running reply, download or indexing job: registered in
// the job registries (a poisoned one counts as busy) or counted by the local provider.
bool restore_busy(AppState& state) {
  // Either registry being busy is enough to refuse.
  if (registry_busy(state.generations) || registry_busy(state.downloads)) {
    return true;
  }
  if (!state.local_provider) {
    return false;  // no provider yet, so nothing of it can run
  }
  // The counters are read at the moment the restore asks; a nonzero embedding or chat count means
  // a job is running.
  models::ActivityCounters& counters = *state.local_provider->engine().activity;
  return models::embedding_job_count(counters) != 0 || models::chat_job_count(counters) != 0;
}

}  // namespace

Result<nlohmann::ordered_json> get_privacy_status(AppState& state) {
  return privacy_status(local_data_scope(state));
}

Status delete_local_user_data(AppState& state, const std::string& confirmation) {
  return delete_local_data(local_data_scope(state), confirmation);
}

Result<std::string> create_local_backup(AppState& state, const std::string& path, const std::string& passphrase) {
  const db::backup::BackupContext context{
      .slot = state.database,
      .database_encrypted = state.database_encrypted.load(),
      .database_file = state.paths.database_file,
      .key_file = state.paths.config_dir / db::kKeyFileName,
      .cache_dir = state.paths.cache_dir,
      .temp_dir = system_temp_directory(Environment::from_process()),
      .resource_dir = resource_dir(),
      .production_root = production_root(),
  };
  return db::backup::create_local_backup(context, path, passphrase);
}

Status restore_local_backup(AppState& state, const std::string& path, const std::string& passphrase,
                            bool confirm_replace) {
  db::backup::RestoreContext context{
      .slot = state.database,
      .database_encrypted = state.database_encrypted,
      .database_file = state.paths.database_file,
      .config_dir = state.paths.config_dir,
      .cache_dir = state.paths.cache_dir,
      .temp_dir = system_temp_directory(Environment::from_process()),
      .resource_dir = resource_dir(),
      .production_root = production_root(),
      .busy = [&state] { return restore_busy(state); },
      .inject_fault = {},
  };
  return db::backup::perform_restore(context, path, passphrase, confirm_replace);
}

}  // namespace orvek::commands
