// The launch request of one engine process, built afresh for every request from the
// engine settings, so a changed setting or catalogue takes effect at the next request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "models/engine/settings.hpp"

namespace orvek::models {

inline constexpr std::uint32_t kEmbeddingContextSize = 512;

struct LaunchOptions {
  std::string model_key;
  std::optional<std::filesystem::path> model_path;  // none: the key names no file
  std::uint32_t context_size = 0;
  std::uint32_t threads = 0;  // 0: the engine chooses
};

// An embedding engine gets a context of 512; a chat engine the context setting, capped by
// the catalogue's contextLength of its model when that is known and not 0.
LaunchOptions launch_options_for(EngineSettingsSlot& settings, const std::filesystem::path& writable_model_dir,
                                 const std::optional<std::filesystem::path>& read_only_model_dir, bool embedding,
                                 std::string_view model_key);

}  // namespace orvek::models
