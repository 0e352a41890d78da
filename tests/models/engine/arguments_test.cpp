/*
 * Checks the llama-server command line built by engine_arguments, which is compared whole so the
 * order of every switch is fixed. It also checks the inference profiles, parsed from JSON, that
 * supply the chat switches and the CPU layer count, and how strictly that JSON is read.
 * launch_options_for is covered last: it turns the shared engine settings and a model key into the
 * context size, thread count and model path for a launch.
 */
#include "models/engine/arguments.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/engine/options.hpp"
#include "models/engine/profiles.hpp"
#include "support/temp_dir.hpp"

namespace orvek::models {
namespace {

using Args = std::vector<std::string>;

// The last argument false picks the CPU build, hence "-ngl 0". This model id has its own profile,
// so reasoning is "off" instead of "auto".
TEST(EngineArguments, TheChatExampleOnTheCpuBuild) {
  Args expected = {"-m",     "/models/qwen3-4b-instruct-2507@Q4_K_M.gguf",
                   "--host", "127.0.0.1",
                   "--port", "41234",
                   "-c",     "4096",
                   "-np",    "1",
                   "--no-webui",
                   "-ngl",   "0",
                   "-t",     "6",
                   "--jinja",
                   "-fa",    "auto",
                   "--reasoning", "off",
                   "--reasoning-format", "none",
                   "--cache-ram", "256",
                   "--api-key-file", "/logs/keys/llama-chat-0123.key",
                   "--cors-origins", "http://127.0.0.1"};
  EXPECT_EQ(engine_arguments("/models/qwen3-4b-instruct-2507@Q4_K_M.gguf", "qwen3-4b-instruct-2507@Q4_K_M",
                             "/logs/keys/llama-chat-0123.key", 4096, 6, 41234, EngineRole::chat, false),
            expected);
}

// With the GPU flag "-ngl" becomes 99. A thread count of 0 leaves "-t" out, so the engine picks
// its own. The embedding role replaces the chat switches with "--embedding --pooling mean" and
// batch sizes, here both 512 like the context.
TEST(EngineArguments, AnEmbeddingEngineOnTheGpuWithTheEnginesOwnThreadCount) {
  Args expected = {"-m",  "/m/e.gguf", "--host", "127.0.0.1", "--port", "5000", "-c", "512", "-np", "1",
                   "--no-webui", "-ngl", "99", "--embedding", "--pooling", "mean", "-b", "512", "-ub", "512",
                   "--api-key-file", "/k", "--cors-origins", "http://127.0.0.1"};
  EXPECT_EQ(engine_arguments("/m/e.gguf", "multilingual-e5-small@Q8_0", "/k", 512, 0, 5000, EngineRole::embedding,
                             true),
            expected);
}

// Both quants of the gemma model and an id with no "@" find the same profile, so the lookup goes
// by the part before "@", and it is case-sensitive. An embedding model id asked for as chat simply
// gets the defaults.
TEST(EngineArguments, ChatSwitchesComeFromTheModelIdAloneElseTheDefaults) {
  struct Case {
    const char* key;
    Args switches;
  };
  const Args known = {"--jinja", "-fa", "auto", "--reasoning", "off", "--reasoning-format", "none"};
  const Args defaults = {"--jinja", "-fa", "auto", "--reasoning", "auto", "--reasoning-format", "auto"};
  const Case cases[] = {
      {"gemma-3-4b-it@Q4_K_M", known},
      {"gemma-3-4b-it@Q8_0", known},
      {"jais-family-2p7b-chat@Q4_K_M", known},
      {"allam-7b-instruct", known},
      {"Gemma-3-4b-it@Q4_K_M", defaults},  // case matters
      {"my-import@custom", defaults},
      {"multilingual-e5-small@Q8_0", defaults},
  };
  for (const auto& c : cases) {
    Args arguments = engine_arguments("/m", c.key, "/k", 2048, 0, 1, EngineRole::chat, false);
    // With threads 0 there is no "-t". Indices 0–10 hold -m, --host, --port, -c, -np and
    // --no-webui, 11–12 hold "-ngl 0", 13–19 the seven switches, and 20 must be "--cache-ram".
    Args switches(arguments.begin() + 13, arguments.begin() + 20);
    EXPECT_EQ(switches, c.switches) << c.key;
    EXPECT_EQ(arguments[20], "--cache-ram") << c.key;
  }
}

// This overload takes the profiles explicitly. Id "x" has no entry, so the defaults apply: jinja
// false gives "--no-jinja", and cpu_gpu_layers 7 replaces the CPU build's 0.
TEST(EngineArguments, NoJinjaAndTheCpuLayerCountComeFromTheProfile) {
  InferenceFile profiles{.version = 1,
                         .cpu_gpu_layers = 7,
                         .defaults = Flags{.jinja = false, .flash_attn = "on", .reasoning = "r", .reasoning_format = "f"},
                         .models = {}};
  Args arguments = engine_arguments(profiles, "/m", "x", "/k", 1024, 3, 9, EngineRole::chat, false);
  // Indices 11–21: "-ngl 7" and "-t 3" take four slots, then seven switch words, one fewer than
  // with "--jinja" because "--no-jinja" is a single word.
  Args middle(arguments.begin() + 11, arguments.begin() + 22);
  EXPECT_EQ(middle, (Args{"-ngl", "7", "-t", "3", "--no-jinja", "-fa", "on", "--reasoning", "r",
                          "--reasoning-format", "f"}));
}

TEST(InferenceProfiles, TheCompiledInFileHoldsTheShippedValues) {
  const InferenceFile& profiles = load_inference_profiles();
  EXPECT_EQ(profiles.version, 1u);
  EXPECT_EQ(profiles.cpu_gpu_layers, 0u);
  EXPECT_EQ(profiles.models.size(), 4u);
  // The same address on a second call shows the parsed file is kept and returned by reference, not
  // parsed again.
  EXPECT_EQ(&load_inference_profiles(), &profiles);  // parsed once
}

// The first file passes with an unknown "extra" key, so unknown keys are ignored. The bad ones
// cover a missing version, -1 and 2^32 (outside uint32), a quoted number, a non-bool jinja, a
// missing reasoningFormat, models as an array, and non-JSON text.
TEST(InferenceProfiles, EveryReadKeyIsRequiredAndOfItsKind) {
  const char* flags = R"({"jinja": true, "flashAttn": "auto", "reasoning": "auto", "reasoningFormat": "auto"})";
  auto file = [&](const std::string& head, const std::string& models) {
    return "{" + head + R"("defaults": )" + flags + R"(, "models": )" + models + "}";
  };
  EXPECT_TRUE(parse_inference_file(file(R"("version": 1, "cpuGpuLayers": 0, "extra": [], )", "{}")).has_value());
  const std::string bad[] = {
      file(R"("cpuGpuLayers": 0, )", "{}"),
      file(R"("version": 1, "cpuGpuLayers": -1, )", "{}"),
      file(R"("version": 1, "cpuGpuLayers": 4294967296, )", "{}"),
      file(R"("version": "1", "cpuGpuLayers": 0, )", "{}"),
      file(R"("version": 1, "cpuGpuLayers": 0, )", R"({"m": {"jinja": "yes", "flashAttn": "a", "reasoning": "a", "reasoningFormat": "a"}})"),
      file(R"("version": 1, "cpuGpuLayers": 0, )", R"({"m": {"jinja": true, "flashAttn": "a", "reasoning": "a"}})"),
      file(R"("version": 1, "cpuGpuLayers": 0, )", "[]"),
      "not json",
  };
  for (const auto& text : bad) EXPECT_FALSE(parse_inference_file(text).has_value()) << text;
}

class LaunchOptionsFor : public ::testing::Test {
 protected:
  LaunchOptionsFor() {
    auto guard = settings_.lock();
    // Context limits are keyed by model id without the "@quant" part; "zero" checks that a limit
    // of 0 does not cap anything.
    guard->context_lengths = {{"jais-family-2p7b-chat", 2048}, {"qwen3-4b-instruct-2507", 32768}, {"zero", 0}};
  }
  // Replaces the whole config under the settings lock, so each case starts from only these two
  // values.
  void set_config(std::uint32_t context_size, std::uint32_t threads) {
    settings_.lock()->config = EngineConfig{.context_size = context_size, .threads = threads};
  }
  LaunchOptions options(bool embedding, const std::string& key) {
    // The nullopt argument is passed the same in every test here.
    return launch_options_for(settings_, dir_.path(), std::nullopt, embedding, key);
  }

  test::TempDir dir_;
  EngineSettingsSlot settings_;
};

// The context is the smaller of the setting and the catalogue limit, so 8192 against 2048 gives
// 2048 and 1024 stays 1024. A limit of 0 and an unknown id both leave the setting unchanged.
TEST_F(LaunchOptionsFor, AChatContextIsTheSettingCappedByTheCatalogue) {
  struct Case {
    std::uint32_t setting;
    const char* key;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {8192, "jais-family-2p7b-chat@Q4_K_M", 2048}, {2048, "jais-family-2p7b-chat@Q4_K_M", 2048},
      {1024, "jais-family-2p7b-chat@Q4_K_M", 1024}, {4096, "qwen3-4b-instruct-2507@Q4_K_M", 4096},
      {8192, "zero@Q4", 8192},                      {8192, "unknown@Q4", 8192},
  };
  for (const auto& c : cases) {
    set_config(c.setting, 0);
    EXPECT_EQ(options(false, c.key).context_size, c.expected) << c.setting << " " << c.key;
  }
}

// The embedding context ignores the 131072 setting, but the thread count still comes from the
// settings.
TEST_F(LaunchOptionsFor, AnEmbeddingContextIs512WhateverTheSettings) {
  set_config(131072, 5);
  LaunchOptions embedding = options(true, "jais-family-2p7b-chat@Q4_K_M");
  EXPECT_EQ(embedding.context_size, 512u);
  EXPECT_EQ(embedding.threads, 5u);
}

// The path is the models directory joined with the key plus ".gguf". A key that would lead out of
// the directory, such as "../escape", gets no path at all.
TEST_F(LaunchOptionsFor, TheModelPathIsTheKeysFileAndNoneForAKeyThatNamesNoFile) {
  set_config(4096, 2);
  LaunchOptions chat = options(false, "tiny@Q8_0");
  EXPECT_EQ(chat.model_key, "tiny@Q8_0");
  EXPECT_EQ(chat.model_path, dir_.path() / "tiny@Q8_0.gguf");
  EXPECT_EQ(chat.threads, 2u);
  EXPECT_EQ(options(false, "../escape").model_path, std::nullopt);
}

}  // namespace
}  // namespace orvek::models
