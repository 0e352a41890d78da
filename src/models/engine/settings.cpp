/*
 * Turns stored setting texts into the engine config, which is kept under the settings lock.
 */
#include "models/engine/settings.hpp"

#include <algorithm>
#include <limits>

#include "models/device/device.hpp"

namespace orvek::models {

std::optional<std::uint32_t> parse_setting_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after every digit keeps the 64-bit value far from overflow; "4294967296" is refused
    // at its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

void apply_engine_settings(EngineSettingsSlot& settings, const SettingReader& read_setting) {
  std::uint32_t context_size = kDefaultContextSize;
  if (auto parsed = parse_setting_u32(read_setting("contextSize"))) {
    // For example, a stored 500 becomes 1024 and 200000 becomes 131072.
    context_size = std::clamp(*parsed, kMinContextSize, kMaxContextSize);
  }
  std::uint32_t threads = 0;
  if (auto parsed = parse_setting_u32(read_setting("threads")); parsed && *parsed != 0) {
    threads = *parsed;
  } else {
    threads = assess_device().recommended_threads;
  }

  // Both values are worked out before the lock is taken, so the device assessment never runs under
  // it. Only config is replaced; context_lengths stay as they were.
  auto guard = settings.lock();
  if (guard.poisoned()) return;
  guard->config = EngineConfig{.context_size = context_size, .threads = threads};
}

}  // namespace orvek::models
