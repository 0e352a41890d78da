/*
 * Builds the contexts that the model download, import and deletion routines need from the shared
 * state, and turns their results into command answers.
 */
#include "commands/models/model_file_commands.hpp"

#include <utility>

#include "commands/models/embedding_after_download.hpp"
#include "core/job_registry.hpp"
#include "db/repo/settings_repository.hpp"
#include "models/catalog/installed_models.hpp"
#include "models/downloads/deletion.hpp"
#include "models/downloads/download_model.hpp"
#include "models/downloads/import.hpp"

namespace orvek::commands {

// Both lambdas capture the state by reference, so the returned settings must not outlive it.
models::ModelChoiceSettings model_choice_settings(AppState& state) {
  return {
      .read = [&state](std::string_view key) { return db::read_setting_locked(state.database, key); },
      .write = [&state](std::string_view key,
                        std::string_view value) { return db::store_setting(state.database, key, value); },
  };
}

Result<std::string> download_model(std::shared_ptr<AppState> state, std::string model_id, std::string quant,
                                   shell::Channel on_event) {
  AppState& app = *state;
  // The context refers into `app` while the download runs; the caller's shared pointer keeps the
  // state alive for that time.
  models::DownloadContext context{
      .catalog = app.catalog,
      .http = *app.http_client,
      .registry = app.downloads,
      .models_dir = app.paths.models_dir,
      .models_read_dir = app.paths.models_read_dir,
      .settings = model_choice_settings(app),
      .start_embedding_pass = [owner = state] { spawn_embedding_after_download(owner); },
  };
  // A page that has gone away misses the events; the download still completes.
  const models::DownloadEventSink send = [&on_event](const models::DownloadEvent& event) {
    static_cast<void>(on_event.send(nlohmann::json(models::serialize_download_event(event))));
  };
  return models::download_model(context, model_id, quant, send);
}

bool cancel_download(AppState& state, const std::string& key) { return cancel_registered(state.downloads, key); }

Result<nlohmann::ordered_json> import_model(AppState& state, std::string path) {
  auto imported = models::import_model(state.catalog, state.paths.models_dir, path);
  // The import error is moved into the answer unchanged; on success the installed model is
  // answered in its JSON form.
  if (!imported) return std::unexpected(std::move(imported.error()));
  return models::serialize_installed_model(*imported);
}

Status delete_model(AppState& state, std::string key) {
  const models::DeletionContext context{
      .supervisor = *state.engine,
      .models_dir = state.paths.models_dir,
      .models_read_dir = state.paths.models_read_dir,
      .settings = model_choice_settings(state),
  };
  return models::delete_model(context, key);
}

}  // namespace orvek::commands
