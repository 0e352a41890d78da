/*
 * Tests of the engine settings. parse_setting_u32 takes text in a strict format, and
 * apply_engine_settings reads each stored text through a lookup callback into the config of an
 * EngineSettingsSlot, clamping the context size and falling back on defaults. One test checks that
 * a slot whose lock was held during an exception keeps its earlier config.
 */
#include "models/engine/settings.hpp"

#include <map>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "models/device/device.hpp"

namespace orvek::models {
namespace {

// An optional single '+' followed by digits is accepted, up to 4294967295 (2^32 - 1). Whitespace,
// signs other than '+', hex, trailing letters and overflow all give no value.
TEST(ParseSettingU32, AcceptsAnOptionalPlusAndDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"4096", 4096},     {"+8192", 8192},        {"0", 0},           {"4294967295", 4294967295u},
      {"4294967296", {}}, {"", {}},               {"+", {}},          {" 4096", {}},
      {"4096 ", {}},      {"-1", {}},             {"12a", {}},        {"++1", {}},
      {"0x10", {}},       {"99999999999999", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_setting_u32(c.text), c.expected) << '"' << c.text << '"';
}

// Applies the stored texts (a missing key reads as its default) and returns the config.
EngineConfig applied(std::map<std::string, std::string, std::less<>> stored) {
  EngineSettingsSlot settings;
  // Unknown keys return the texts a fresh profile would hold: "4096" for contextSize and "0" for
  // everything else.
  apply_engine_settings(settings, [&](std::string_view key) {
    auto found = stored.find(key);
    if (found != stored.end()) return found->second;
    return std::string(key == "contextSize" ? "4096" : "0");
  });
  return settings.lock()->config;
}

// Text that cannot be parsed gives 4096; parsed values are clamped to 1024..131072. "0" parses and
// then rises to 1024, and "200000" falls to 131072.
TEST(ApplyEngineSettings, TheContextSizeIsClampedAndFallsBackTo4096) {
  struct Case {
    const char* text;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"abc", 4096},  {" 2048", 4096}, {"-2048", 4096}, {"512", 1024},    {"1024", 1024},
      {"1025", 1025}, {"200000", 131072}, {"131072", 131072}, {"+8192", 8192}, {"0", 1024},
  };
  for (const auto& c : cases) EXPECT_EQ(applied({{"contextSize", c.text}}).context_size, c.expected) << c.text;
  EXPECT_EQ(applied({}).context_size, 4096u);
}

// A parsed non-zero count is used as is; zero or bad text falls back to assess_device's
// recommended count.
TEST(ApplyEngineSettings, ThreadsAreTheSettingUnlessZeroOrInvalid) {
  std::uint32_t recommended = assess_device().recommended_threads;
  EXPECT_EQ(applied({{"threads", "64"}}).threads, 64u);
  EXPECT_EQ(applied({{"threads", "+3"}}).threads, 3u);
  EXPECT_EQ(applied({{"threads", "0"}}).threads, recommended);
  EXPECT_EQ(applied({{"threads", "many"}}).threads, recommended);
  EXPECT_EQ(applied({}).threads, recommended);
}

// A guard that is still held while an exception unwinds marks the slot. The later apply must then
// leave 2048 and 2 in place instead of writing 8192 and 9.
TEST(ApplyEngineSettings, APoisonedLockKeepsThePreviousValues) {
  EngineSettingsSlot settings;
  settings.lock()->config = EngineConfig{.context_size = 2048, .threads = 2};
  try {
    auto guard = settings.lock();
    throw std::runtime_error("a writer failed");
  } catch (const std::runtime_error&) {
  }
  apply_engine_settings(settings, [](std::string_view key) { return std::string(key == "threads" ? "9" : "8192"); });
  auto guard = settings.lock();
  EXPECT_EQ(guard->config.context_size, 2048u);
  EXPECT_EQ(guard->config.threads, 2u);
}

}  // namespace
}  // namespace orvek::models
