/*
 * Builds the engine's argument vector from the model path, key file, port, role and launch
 * profiles. The overload without profiles loads them with load_inference_profiles on each call and
 * delegates to the full one.
 */
#include "models/engine/arguments.hpp"

#include "core/text.hpp"

namespace orvek::models {

namespace {

// Each path argument goes through lossy_utf8 on the native path bytes before it becomes a string.
std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace

std::vector<std::string> engine_arguments(const InferenceFile& profiles, const std::filesystem::path& model_path,
                                          std::string_view model_key, const std::filesystem::path& key_file,
                                          std::uint32_t context_size, std::uint32_t threads, std::uint16_t port,
                                          EngineRole role, bool gpu) {
  std::vector<std::string> arguments = {
      "-m",  path_text(model_path),         "--host", "127.0.0.1", "--port", std::to_string(port),
      "-c",  std::to_string(context_size), "-np",    "1",         "--no-webui",
      "-ngl", gpu ? std::string("99") : std::to_string(profiles.cpu_gpu_layers),
  };
  // A thread count of zero adds no -t at all, so the engine picks its own count.
  if (threads != 0) {
    arguments.insert(arguments.end(), {"-t", std::to_string(threads)});
  }
  // Only a chat engine looks up per-model flags by model key; jinja chooses between --jinja and
  // --no-jinja, and the other flags pass through as text.
  if (role == EngineRole::chat) {
    const Flags& flags = chat_flags_for(profiles, model_key);
    arguments.insert(arguments.end(), {flags.jinja ? "--jinja" : "--no-jinja", "-fa", flags.flash_attn, "--reasoning",
                                       flags.reasoning, "--reasoning-format", flags.reasoning_format, "--cache-ram",
                                       "256"});
  } else {
    arguments.insert(arguments.end(), {"--embedding", "--pooling", "mean", "-b", "512", "-ub", "512"});
  }
  // The key file and the allowed origin close the list for both roles.
  arguments.insert(arguments.end(),
                   {"--api-key-file", path_text(key_file), "--cors-origins", "http://127.0.0.1"});
  return arguments;
}

std::vector<std::string> engine_arguments(const std::filesystem::path& model_path, std::string_view model_key,
                                          const std::filesystem::path& key_file, std::uint32_t context_size,
                                          std::uint32_t threads, std::uint16_t port, EngineRole role, bool gpu) {
  return engine_arguments(load_inference_profiles(), model_path, model_key, key_file, context_size, threads, port,
                          role, gpu);
}

}  // namespace orvek::models
