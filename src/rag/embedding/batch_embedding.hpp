// One batch of chunk texts to vectors through the provider. 1200 characters do not bound
// tokens: dense text can exceed what the engine takes in one request, and such a chunk
// would otherwise come first in every later pass, so a refused batch is sent again one
// text at a time, each refused text cut shorter until the engine takes it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "providers/provider.hpp"

namespace orvek::rag {

inline constexpr std::size_t kEmbeddingInputChars = 1200;
inline constexpr std::string_view kEmbeddingCountMismatch = "embedding count mismatch";
inline constexpr std::string_view kBadEmbeddingsResponse = "bad embeddings response";

// The prefix followed by the content cut to `chars` characters ("…" appended when cut).
std::string embedding_input(std::string_view prefix, std::string_view content,
                            std::size_t chars = kEmbeddingInputChars);

// The engine's refusal of an input longer than its batch or its context.
bool input_too_large(const CommandError& error);

// One vector per content, in order. The batch goes in one request; when the engine
// refuses it as too large, each content goes on its own, a refused one with half its
// characters again and again until taken. Fails with the provider's error (the refusal
// itself once a content of one character is refused), or kEmbeddingCountMismatch.
Result<providers::Embeddings> embed_contents(providers::Provider& provider, std::string_view model,
                                             std::string_view prefix, std::span<const std::string> contents);

// The one width of a batch's vectors; kBadEmbeddingsResponse when a vector is not usable
// (usable_vector) or the widths differ.
Result<std::size_t> batch_width(const providers::Embeddings& vectors);

}  // namespace orvek::rag
