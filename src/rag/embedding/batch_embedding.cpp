/*
 * Turns a batch of chunk texts into vectors. embed_contents sends the whole batch in one provider
 * request. It falls back to embed_one for each text when the request is refused as too large, or
 * when any returned vector fails usable_vector or lacks the majority width from shared_width.
 * After the fallback, vectors off the majority width are cleared, so a text with nothing storable
 * gets an empty vector, and batch_width reads the width from the first non-empty vector.
 */
#include "rag/embedding/batch_embedding.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "core/text.hpp"
#include "rag/embedding/embedding_index.hpp"

namespace orvek::rag {

namespace {

constexpr std::string_view kEngineErrorCode = "engine_error";

Result<std::vector<float>> embed_one(providers::Provider& provider, std::string_view model, std::string_view prefix,
                                     std::string_view content) {
  // Starts at the content's length capped at kEmbeddingInputChars and halves on each refusal: a
  // 3000-character text is tried at 1200, 600, 300 and so on, and a 500-character one at 500, 250,
  // 125.
  std::size_t chars = std::min(count_chars(content), kEmbeddingInputChars);
  for (;;) {
    const std::string input = embedding_input(prefix, content, chars);
    auto vectors = provider.provider_embed(model, std::span<const std::string>(&input, 1));
    if (vectors) {
      // One input must give exactly one vector; any other count is a mismatch and is not retried.
      if (vectors->size() != 1) return std::unexpected(message_error(std::string(kEmbeddingCountMismatch)));
      return std::move(vectors->front());
    }
    // Any other error is returned as it is, and so is a refusal at one character, since nothing
    // shorter is left to try.
    if (!input_too_large(vectors.error()) || chars <= 1) return std::unexpected(std::move(vectors.error()));
    chars /= 2;
  }
}

// The width most of the usable vectors have (the first to reach that count on a tie); 0
// when none is usable.
std::size_t shared_width(const providers::Embeddings& vectors) {
  std::map<std::size_t, std::size_t> counts;
  std::size_t width = 0;
  std::size_t most = 0;
  for (const auto& vector : vectors) {
    if (!usable_vector(vector)) continue;
    // std::map starts a new width at 0, so its first vector counts 1, and the strict > keeps the
    // earlier width on a tie. With widths 384, 768, 768, 384 the result is 768: it reaches 2
    // first, and the second 384 only ties it.
    if (const std::size_t count = ++counts[vector.size()]; count > most) {
      most = count;
      width = vector.size();
    }
  }
  return width;
}

bool fits(std::span<const float> vector, std::size_t width) { return usable_vector(vector) && vector.size() == width; }

}  // namespace

std::string embedding_input(std::string_view prefix, std::string_view content, std::size_t chars) {
  return std::string(prefix) + truncate_chars(content, chars);
}

bool input_too_large(const CommandError& error) {
  const CodedError* coded = error.get<CodedError>();
  // The engine's refusal is recognised only by the engine_error code together with one of these
  // two message phrases.
  return coded != nullptr && coded->code == kEngineErrorCode &&
         (coded->message.find("too large to process") != std::string::npos ||
          coded->message.find("larger than the max context size") != std::string::npos);
}

Result<providers::Embeddings> embed_contents(providers::Provider& provider, std::string_view model,
                                             std::string_view prefix, std::span<const std::string> contents) {
  std::vector<std::string> inputs;
  inputs.reserve(contents.size());
  for (const std::string& content : contents) inputs.push_back(embedding_input(prefix, content));
  auto vectors = provider.provider_embed(model, inputs);
  if (vectors) {
    if (vectors->size() != contents.size()) return std::unexpected(message_error(std::string(kEmbeddingCountMismatch)));
    const std::size_t width = shared_width(*vectors);
    // The batch answer is kept only when every vector is usable and of the majority width.
    // Otherwise control falls through to the one-at-a-time pass below, as it does after a
    // too-large refusal.
    if (std::ranges::all_of(*vectors, [&](const auto& vector) { return fits(vector, width); })) return vectors;
  } else if (!input_too_large(vectors.error())) {
    return vectors;
  }

  providers::Embeddings singly;
  singly.reserve(contents.size());
  for (const std::string& content : contents) {
    // A failure for any single text fails the whole batch, and the vectors already got for the
    // others are dropped.
    auto vector = embed_one(provider, model, prefix, content);
    if (!vector) return std::unexpected(std::move(vector.error()));
    singly.push_back(std::move(*vector));
  }
  const std::size_t width = shared_width(singly);
  for (auto& vector : singly) {
    // The width is taken again over the single answers. A vector off it becomes empty, which the
    // pass reads as a chunk left without a vector.
    if (!fits(vector, width)) vector.clear();
  }
  return singly;
}

std::optional<std::size_t> batch_width(const providers::Embeddings& vectors) {
  // After embed_contents every non-empty vector has one width, so the first one decides.
  const auto given = std::ranges::find_if(vectors, [](const auto& vector) { return !vector.empty(); });
  if (given == vectors.end()) return std::nullopt;
  return given->size();
}

}  // namespace orvek::rag
