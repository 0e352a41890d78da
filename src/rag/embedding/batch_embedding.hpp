// One batch of chunk texts to vectors through the provider. The batch goes in one request
// and is sent again one text at a time when its answer cannot be stored as it is, since a
// chunk that spoils its batch would otherwise come first in every later pass and stop it:
// - 1200 characters do not bound tokens: dense text can exceed what the engine takes in
//   one request, so each text the engine refuses as too large is cut shorter until taken;
// - a vector that is empty, not finite, all zero or of another width than the others
//   cannot be searched with, so a text whose own vector is still such gets none.
#pragma once

#include <cstddef>
#include <optional>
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

// One vector per content, in order: usable vectors (usable_vector) of one width, and an
// empty vector for a content that got none. When the engine refuses the batch as too
// large, or answers it with a vector that is not usable or not of the width most of them
// have, each content goes on its own, a refused one with half its characters again and
// again until taken; the width is then the one most of those answers have. Fails with the
// provider's error (the refusal itself once a content of one character is refused), or
// kEmbeddingCountMismatch.
Result<providers::Embeddings> embed_contents(providers::Provider& provider, std::string_view model,
                                             std::string_view prefix, std::span<const std::string> contents);

// The width of the vectors embed_contents gave; none when every content went without.
std::optional<std::size_t> batch_width(const providers::Embeddings& vectors);

}  // namespace orvek::rag
