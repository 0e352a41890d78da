#include "rag/embedding/batch_embedding.hpp"

#include <algorithm>
#include <vector>

#include "core/text.hpp"
#include "rag/embedding/embedding_index.hpp"

namespace orvek::rag {

namespace {

constexpr std::string_view kEngineErrorCode = "engine_error";

Result<std::vector<float>> embed_one(providers::Provider& provider, std::string_view model, std::string_view prefix,
                                     std::string_view content) {
  std::size_t chars = std::min(count_chars(content), kEmbeddingInputChars);
  for (;;) {
    const std::string input = embedding_input(prefix, content, chars);
    auto vectors = provider.provider_embed(model, std::span<const std::string>(&input, 1));
    if (vectors) {
      if (vectors->size() != 1) return std::unexpected(message_error(std::string(kEmbeddingCountMismatch)));
      return std::move(vectors->front());
    }
    if (!input_too_large(vectors.error()) || chars <= 1) return std::unexpected(std::move(vectors.error()));
    chars /= 2;
  }
}

}  // namespace

std::string embedding_input(std::string_view prefix, std::string_view content, std::size_t chars) {
  return std::string(prefix) + truncate_chars(content, chars);
}

bool input_too_large(const CommandError& error) {
  const CodedError* coded = error.get<CodedError>();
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
  if (!vectors && input_too_large(vectors.error())) {
    providers::Embeddings singly;
    for (const std::string& content : contents) {
      auto vector = embed_one(provider, model, prefix, content);
      if (!vector) return std::unexpected(std::move(vector.error()));
      singly.push_back(std::move(*vector));
    }
    vectors = std::move(singly);
  }
  if (vectors && vectors->size() != contents.size()) {
    return std::unexpected(message_error(std::string(kEmbeddingCountMismatch)));
  }
  return vectors;
}

Result<std::size_t> batch_width(const providers::Embeddings& vectors) {
  const std::size_t width = vectors.empty() ? 0 : vectors.front().size();
  for (const auto& vector : vectors) {
    if (!usable_vector(vector) || vector.size() != width) {
      return std::unexpected(message_error(std::string(kBadEmbeddingsResponse)));
    }
  }
  return width;
}

}  // namespace orvek::rag
