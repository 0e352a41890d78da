// Tiny GGUF models written by scripts/make-tiny-model: llama architecture, seeded random
// weights, the engine snapshot's 32000-token vocabulary. The chat model answers greedily
// with line feeds only, and sampled with random whole words. Generated once per build
// directory and shared by every test.
#pragma once

#include <filesystem>

namespace orvek::test {

enum class TinyModel { chat, embedding };

// The width of each model, which is also the length of the embeddings it serves.
inline constexpr int tiny_chat_embedding_length = 64;
inline constexpr int tiny_embedding_embedding_length = 32;

// The model's file, written on first use. Throws std::runtime_error when the generator
// fails (its output is then in the .log file beside the model).
std::filesystem::path tiny_model(TinyModel model);

}  // namespace orvek::test
