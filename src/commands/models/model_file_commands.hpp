// The bodies of the commands that put model files into the profile and take them out:
// `download_model`, `cancel_download`, `import_model` and `delete_model`.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "models/downloads/model_choice_settings.hpp"
#include "shell/channel.hpp"
#include "state/app_state.hpp"

namespace orvek::commands {

// `activeModel` and `embeddingModel` through the state's database: reads never fail
// (read_setting_locked), writes take the database lock (store_setting).
models::ModelChoiceSettings model_choice_settings(AppState& state);

// `download_model`: the model key as a JSON text; `DownloadEvent` messages on `on_event`.
// The state stays with the embedding pass an embedding model starts.
Result<std::string> download_model(std::shared_ptr<AppState> state, std::string model_id, std::string quant,
                                   shell::Channel on_event);

// `cancel_download`: true when a download runs under the model key and its cancellation
// was requested; the download then ends on its own task.
bool cancel_download(AppState& state, const std::string& key);

// `import_model`: the `InstalledModel` of the copied file.
Result<nlohmann::ordered_json> import_model(AppState& state, std::string path);

// `delete_model`: null.
Status delete_model(AppState& state, std::string key);

}  // namespace orvek::commands
