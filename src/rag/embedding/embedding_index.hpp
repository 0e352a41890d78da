// The stored vectors and the model that made them. Vectors of two models never meet: the
// settings row `embeddingIndexModel` records the key of the model behind every stored
// vector; an embedding pass of a different model clears them all before it embeds, and
// retrieval searches them only with the recorded model. The row travels with the chunks
// through backup and restore. The caller holds the slot.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include <sqlite3.h>

#include "core/error.hpp"

namespace orvek::rag {

inline constexpr std::string_view kEmbeddingIndexModelSetting = "embeddingIndexModel";

// Whether the stored vectors are the model's own. Unless so, clears every stored vector
// and then records the model's key; true when it did.
Result<bool> claim_embedding_index(sqlite3* connection, std::string_view model_key);

// True while the recorded model is still this one (another pass may have claimed it).
Result<bool> embedding_index_is(sqlite3* connection, std::string_view model_key);

// The number of components of a stored vector; none when no chunk has one.
Result<std::optional<std::size_t>> stored_vector_width(sqlite3* connection);

Status clear_embeddings(sqlite3* connection);

// Worth storing or searching with: not empty, every component finite, not all zero
// (sqlite-vec gives such vectors no distance, so they would rank first for any question).
bool usable_vector(std::span<const float> vector);

}  // namespace orvek::rag
