// The interface commands that put model files into the profile and take them out:
// `download_model`, `import_model` and `delete_model`, bound to the shared state.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "core/error.hpp"
#include "models/model_choice_settings.hpp"
#include "shell/channel.hpp"

namespace orvek {

// `activeModel` and `embeddingModel` through the state's database: reads never fail
// (read_setting_locked), writes take the database lock (store_setting).
models::ModelChoiceSettings model_choice_settings(AppState& state);

// `download_model`: the model key as a JSON text; `DownloadEvent` messages on `on_event`.
// The state handle stays with the embedding pass an embedding model starts.
Result<std::string> download_model_command(arg::StateHandle state, std::string model_id, std::string quant,
                                           shell::Channel on_event);

// `import_model`: the `InstalledModel` of the copied file.
Result<nlohmann::ordered_json> import_model_command(AppState& state, std::string path);

// `delete_model`: null.
Status delete_model_command(AppState& state, std::string key);

}  // namespace orvek
