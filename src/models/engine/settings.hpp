// The engine settings every launch is shaped by: the user's context size and thread
// count, and each catalogue model's context length, which caps a chat engine's context.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.hpp"

namespace orvek::models {

inline constexpr std::uint32_t kDefaultContextSize = 4096;
inline constexpr std::uint32_t kMinContextSize = 1024;
inline constexpr std::uint32_t kMaxContextSize = 131072;

struct EngineConfig {
  std::uint32_t context_size = kDefaultContextSize;
  std::uint32_t threads = 0;  // 0: the engine chooses
};

struct EngineSettings {
  std::map<std::string, std::uint32_t, std::less<>> context_lengths;  // catalogue model id to contextLength
  EngineConfig config;
};

using EngineSettingsSlot = Guarded<EngineSettings>;

// An optional "+" and one or more ASCII digits, nothing else, at most 4294967295.
std::optional<std::uint32_t> parse_setting_u32(std::string_view text);

// The stored value of a setting, or its default when none is stored or it cannot be read.
using SettingReader = std::function<std::string(std::string_view key)>;

// Reads "contextSize" and "threads" and stores them in the settings: the context size
// clamped to 1024..131072 (4096 when it does not parse), the threads as stored when they
// parse to a non-zero value, else the device assessment's recommendation. A poisoned lock
// keeps the previous values. Running engines are left alone.
void apply_engine_settings(EngineSettingsSlot& settings, const SettingReader& read_setting);

}  // namespace orvek::models
