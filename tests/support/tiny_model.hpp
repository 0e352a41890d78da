// Tiny GGUF models written by scripts/make-tiny-model: llama architecture, seeded random
// weights, the engine snapshot's 32000-token vocabulary. The chat model answers greedily
// with line feeds only, and sampled with random whole words. Generated once per build
// directory and shared by every test.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvek::test {

enum class TinyModel { chat, embedding };

// The width of each model, which is also the length of the embeddings it serves.
inline constexpr int tiny_chat_embedding_length = 64;
inline constexpr int tiny_embedding_embedding_length = 32;

// The model's file, written on first use. Throws std::runtime_error when the generator
// fails (its output is then in the .log file beside the model).
std::filesystem::path tiny_model(TinyModel model);

// One entry of a model's vocabulary: its id, its GGUF token type (1 normal, 2 unknown,
// 3 control, 4 user-defined) and its text.
struct TinyToken {
  int id = 0;
  int type = 1;
  std::string text;
};

// The chat model with these vocabulary entries in place of the ones of their ids (none of
// the byte tokens 3 to 258) and, when given, its own chat template. Written on first use,
// one file per variant.
std::filesystem::path tiny_chat_model(const std::vector<TinyToken>& tokens,
                                      const std::optional<std::string>& chat_template = std::nullopt);

}  // namespace orvek::test
