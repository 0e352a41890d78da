/*
 * Builds the launch options for a model key. It copies the engine config and the catalogue's
 * context length for the key's model id under the settings lock, then chooses the context size and
 * resolves the model path.
 */
#include "models/engine/options.hpp"

#include "models/catalog/model_keys.hpp"

namespace orvek::models {

LaunchOptions launch_options_for(EngineSettingsSlot& settings, const std::filesystem::path& writable_model_dir,
                                 const std::optional<std::filesystem::path>& read_only_model_dir, bool embedding,
                                 std::string_view model_key) {
  EngineConfig config;
  std::optional<std::uint32_t> catalogue_length;
  auto parts = split_model_key(model_key);
  {
    // A poisoned lock is read as it stands: these are plain numbers, never half-written.
    auto guard = settings.lock();
    config = guard->config;
    if (auto found = guard->context_lengths.find(parts.model_id); found != guard->context_lengths.end()) {
      catalogue_length = found->second;
    }
  }

  // Embedding always uses kEmbeddingContextSize. Chat takes the catalogue length only when it is
  // known, nonzero and no larger than the configured size: configured 8192 with catalogue 4096
  // gives 4096, while catalogue 16384 keeps 8192.
  std::uint32_t context_size = config.context_size;
  if (embedding) {
    context_size = kEmbeddingContextSize;
  } else if (catalogue_length && *catalogue_length != 0 && config.context_size >= *catalogue_length) {
    context_size = *catalogue_length;
  }
  return LaunchOptions{.model_key = std::string(model_key),
                       .model_path = model_path_for_key(writable_model_dir, read_only_model_dir, model_key),
                       .context_size = context_size,
                       .threads = config.threads};
}

}  // namespace orvek::models
