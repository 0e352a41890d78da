// `delete_model`: removes an installed model from the writable model directory, after
// stopping any engine that runs it, and clears the settings that name it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "models/downloads/model_choice_settings.hpp"
#include "models/engine/supervisor.hpp"

namespace orvek::models {

inline constexpr std::string_view kReadOnlyModelCode = "read_only_model";
inline constexpr std::string_view kNotWritableModelMessage =
    "that model is not in this profile's writable model directory";
inline constexpr std::string_view kReadOnlyDirectoryMessage =
    "refusing to delete a model from the read-only model directory";
inline constexpr std::string_view kOutsideProfileMessage = "refusing to delete a model file outside this profile";

struct DeletionContext {
  EngineSupervisor& supervisor;
  std::filesystem::path models_dir;
  std::optional<std::filesystem::path> models_read_dir;
  ModelChoiceSettings settings;
};

// Stops the chat and the embedding engine when they run this key (whatever follows),
// refuses with `read_only_model` a key without a regular file in the writable directory or
// whose file resolves into the read-only directory or out of the writable one, removes the
// file (a link itself, not its target) and the key's part file, and clears `activeModel`
// and `embeddingModel` where they name the key.
Status delete_model(const DeletionContext& context, std::string_view key);

}  // namespace orvek::models
