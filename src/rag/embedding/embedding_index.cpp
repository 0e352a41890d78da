/*
 * Ties the chunks' stored vectors to one model key through the embeddingIndexModel setting.
 * claim_embedding_index compares the recorded key and, on a difference, clears every vector before
 * recording the new key. embedding_index_is lets a later writer check that it still owns the
 * index. stored_vector_width derives a width from one blob, and usable_vector decides which
 * vectors are worth keeping.
 */
#include "rag/embedding/embedding_index.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "db/connection.hpp"
#include "db/repo/settings_repository.hpp"
#include "db/statement.hpp"

namespace orvek::rag {

Result<bool> claim_embedding_index(sqlite3* connection, std::string_view model_key) {
  auto owned = embedding_index_is(connection, model_key);
  if (!owned) return std::unexpected(owned.error());
  // The index is already this model's, so nothing is cleared and the result is false.
  if (*owned) return false;
  // Cleared first: a failure between the two steps leaves no vector under a wrong key.
  if (auto cleared = clear_embeddings(connection); !cleared) return std::unexpected(cleared.error());
  if (auto recorded = db::upsert_setting(connection, kEmbeddingIndexModelSetting, model_key); !recorded) {
    return std::unexpected(recorded.error());
  }
  return true;
}

Result<bool> embedding_index_is(sqlite3* connection, std::string_view model_key) {
  auto recorded = db::read_setting(connection, kEmbeddingIndexModelSetting);
  if (!recorded) return std::unexpected(recorded.error());
  return *recorded == model_key;
}

Result<std::optional<std::size_t>> stored_vector_width(sqlite3* connection) {
  auto bytes = db::query_single_row(connection, "SELECT length(embedding) FROM chunks WHERE embedding IS NOT NULL LIMIT 1");
  if (!bytes) return std::unexpected(bytes.error());
  if (!bytes->has_value()) return std::optional<std::size_t>();
  // The blob's byte length is divided by the 4 bytes of a float: a 1536-byte blob holds 384
  // components. Only one row is read, so this relies on every stored vector having the same width.
  return std::optional<std::size_t>(std::stoull(**bytes) / 4);
}

Status clear_embeddings(sqlite3* connection) {
  return db::execute_batch(connection, "UPDATE chunks SET embedding = NULL WHERE embedding IS NOT NULL");
}

bool usable_vector(std::span<const float> vector) {
  // A vector with any NaN or infinity, or with only zeros, is refused whatever its width.
  return !vector.empty() && std::ranges::all_of(vector, [](float x) { return std::isfinite(x); }) &&
         std::ranges::any_of(vector, [](float x) { return x != 0.0f; });
}

}  // namespace orvek::rag
