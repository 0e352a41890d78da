/*
 * Deletes an installed model by key. It stops any engine using the model, checks that the file
 * lies in the writable models directory, removes it and any partial download, then clears settings
 * that name it. A refused check returns a coded read-only-model error; a failed removal returns an
 * I/O error.
 */
#include "models/downloads/deletion.hpp"

#include <sys/stat.h>

#include <string>
#include <system_error>

#include "core/paths.hpp"
#include "models/catalog/model_keys.hpp"
#include "models/engine/lifecycle.hpp"
#include "models/engine/status.hpp"

namespace orvek::models {

namespace {

namespace fs = std::filesystem;

Unexpected read_only_model(std::string_view message) {
  return Unexpected(coded_error(kReadOnlyModelCode, std::string(message)));
}

void stop_engines_running(EngineSupervisor& supervisor, std::string_view key) {
  const EngineStatus status = engine_status_snapshot(supervisor);
  if (status.chat && status.chat->model_key == key) stop_engine_role(supervisor, EngineRole::chat);
  if (status.embedding && status.embedding->model_key == key) stop_engine_role(supervisor, EngineRole::embedding);
}

}  // namespace

Status delete_model(const DeletionContext& context, std::string_view key) {
  // Engines are stopped before any check, so they stop even when the deletion is then refused.
  stop_engines_running(context.supervisor, key);

  const auto path = model_file_name(context.models_dir, key);
  std::error_code failure;
  if (!path || !fs::is_regular_file(*path, failure)) return read_only_model(kNotWritableModelMessage);
  // This is tested before the writable prefix, so a read-only directory inside the writable one is
  // refused.
  if (context.models_read_dir && normalized_starts_with(*path, *context.models_read_dir)) {
    return read_only_model(kReadOnlyDirectoryMessage);
  }
  if (!normalized_starts_with(*path, context.models_dir)) return read_only_model(kOutsideProfileMessage);

  struct stat info{};
  // A file that can no longer be found is not an error; the partial download and settings are
  // still handled.
  if (::stat(path->c_str(), &info) == 0) {
    fs::remove(*path, failure);
    if (failure) return Unexpected(io_error(failure));
  }
  if (const auto part = partial_file_name(context.models_dir, key)) {
    std::error_code ignored;
    // Failure to remove the partial file is ignored.
    fs::remove(*part, ignored);
  }

  for (const std::string_view setting : {kActiveModelSetting, kEmbeddingModelSetting}) {
    // Only a setting exactly equal to the key is cleared; a failed write returns at once and
    // leaves any later setting unchanged.
    if (context.settings.read(setting) == key) {
      if (auto cleared = context.settings.write(setting, ""); !cleared) return cleared;
    }
  }
  return {};
}

}  // namespace orvek::models
