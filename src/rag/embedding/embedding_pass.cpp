/*
 * Runs the embedding pass. embed_pending_chunks resolves the model, takes an embedding job slot
 * from the engine's activity counters, runs embed_batches and releases the slot whatever the
 * outcome. embed_batches claims the index, then loops: it reads a batch under the database lock,
 * embeds it with no lock held, and stores it under the lock after checking the index is still the
 * model's. Chunks skipped by earlier passes are held back until nothing else is pending; chunks
 * skipped in this pass are left out for the rest of it.
 */
#include "rag/embedding/embedding_pass.hpp"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "db/repo/document_repository.hpp"
#include "models/engine/lifecycle.hpp"
#include "models/resources/activity.hpp"
#include "models/resources/snapshot.hpp"
#include "rag/embedding/batch_embedding.hpp"
#include "rag/embedding/embedding_index.hpp"
#include "rag/embedding/embedding_model.hpp"
#include "rag/rag_log.hpp"

namespace orvek::rag {

namespace {

using Batch = std::vector<std::pair<std::int64_t, std::string>>;

struct PassCounts {
  std::uint64_t done = 0;     // chunks embedded and stored
  std::uint64_t skipped = 0;  // chunks left without a vector
};

// Claims the index for the model, then measures the vectors stored.
Result<std::optional<std::size_t>> claim_and_measure(db::DatabaseSlot& database, std::string_view model_key) {
  auto lock = db::lock_database(database);
  if (!lock) return std::unexpected(lock.error());
  if (auto claimed = claim_embedding_index(lock->connection(), model_key); !claimed) {
    return std::unexpected(claimed.error());
  }
  // The width is measured after the claim, so a claim that has just cleared another model's
  // vectors reports none.
  return stored_vector_width(lock->connection());
}

Result<Batch> next_batch(db::DatabaseSlot& database, std::span<const std::int64_t> left_out) {
  auto lock = db::lock_database(database);
  if (!lock) return std::unexpected(lock.error());
  return db::chunks_to_embed(lock->connection(), left_out);
}

// Stores every vector that is not empty. False, storing nothing, when the index no longer
// belongs to the model.
Result<bool> store_batch(db::DatabaseSlot& database, std::string_view model_key, const Batch& batch,
                         const providers::Embeddings& vectors, bool replace_stored) {
  auto lock = db::lock_database(database);
  if (!lock) return std::unexpected(lock.error());
  auto owned = embedding_index_is(lock->connection(), model_key);
  // A read failure is returned as the error, and a lost claim as false.
  if (!owned || !*owned) return owned;
  // On a model change the old vectors are cleared within the same lock hold that stores the new
  // ones.
  if (replace_stored) {
    if (auto cleared = clear_embeddings(lock->connection()); !cleared) return std::unexpected(cleared.error());
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // An empty vector marks a chunk with no usable embedding, and its row is left without one.
    if (vectors[i].empty()) continue;
    if (auto stored = db::store_chunk_embedding(lock->connection(), batch[i].first, db::embedding_to_blob(vectors[i]));
        !stored) {
      return std::unexpected(stored.error());
    }
  }
  return true;
}

// Runs once the pass holds its job, so that only a pass that runs claims the index (and
// clears another model's vectors), never one put off.
Result<PassCounts> embed_batches(const KnowledgeServices& services, const EmbeddingModel& model,
                                 const KnowledgeEventSink& send) {
  auto provider = providers::resolve_provider(services.providers, model.key);
  if (!provider) return std::unexpected(provider.error());
  auto measured = claim_and_measure(services.database, model.key);
  if (!measured) return std::unexpected(measured.error());
  std::optional<std::size_t> width = *measured;

  // Chunks an earlier pass could not embed wait until nothing else is pending; one this
  // pass could not embed is not tried again by it.
  const std::vector<std::int64_t> held_back = services.skipped_chunks.ids();
  bool holding_back = !held_back.empty();
  std::vector<std::int64_t> skipped;
  PassCounts counts;
  for (;;) {
    // This list is rebuilt each round: it always holds this pass's skips, and holds the earlier
    // passes' skips only while holding back.
    std::vector<std::int64_t> left_out = skipped;
    if (holding_back) left_out.insert(left_out.end(), held_back.begin(), held_back.end());
    auto batch = next_batch(services.database, left_out);
    if (!batch) return std::unexpected(batch.error());
    if (batch->empty()) {
      // The first empty batch while holding back ends the holding back and queries again with
      // those ids included; an empty batch after that ends the pass. With held_back {7}, batches
      // run until only chunk 7 is pending, the query comes back empty, holding_back turns false,
      // and chunk 7 is taken next.
      if (!std::exchange(holding_back, false)) return counts;
      continue;
    }

    std::vector<std::string> contents;
    contents.reserve(batch->size());
    for (const auto& chunk : *batch) contents.push_back(chunk.second);
    auto vectors = embed_contents(*provider->provider, provider->model, model.passage_prefix, contents);
    if (!vectors) return std::unexpected(vectors.error());
    // A batch whose vectors all came back empty stores nothing and leaves the width unchanged.
    if (const std::optional<std::size_t> batch_wide = batch_width(*vectors)) {
      // The same key serving vectors of another width before this pass stored any: the
      // file behind it was replaced.
      const bool model_changed = counts.done == 0 && width && *width != *batch_wide;
      if (width && *width != *batch_wide && !model_changed) {
        return std::unexpected(message_error(std::string(kBadEmbeddingsResponse)));
      }
      width = *batch_wide;
      auto stored = store_batch(services.database, model.key, *batch, *vectors, model_changed);
      if (!stored) return std::unexpected(stored.error());
      // Another pass has claimed the index, so this one stops with its counts so far rather than
      // failing.
      if (!*stored) return counts;
    }

    std::vector<std::int64_t> embedded;
    std::vector<std::int64_t> newly_skipped;
    for (std::size_t i = 0; i < batch->size(); ++i) {
      ((*vectors)[i].empty() ? newly_skipped : embedded).push_back((*batch)[i].first);
    }
    for (const std::int64_t id : newly_skipped) logger(kRagLogTarget)->warn("no usable embedding for chunk {}", id);
    // The shared record notes this batch's skips and forgets its stored chunks, even those noted
    // by earlier passes.
    services.skipped_chunks.update(newly_skipped, embedded);
    skipped.insert(skipped.end(), newly_skipped.begin(), newly_skipped.end());
    counts.done += embedded.size();
    counts.skipped += newly_skipped.size();
    if (send && !embedded.empty()) send(EmbeddingProgress{.done = counts.done});
  }
}

}  // namespace

Result<std::uint64_t> embed_pending_chunks(const KnowledgeServices& services, const KnowledgeEventSink& send) {
  const std::optional<EmbeddingModel> model = resolve_embedding_model(services);
  if (!model) return 0;

  models::LocalEngine& engine = services.engine;
  const int level = models::engine_concurrency(engine);
  auto job = models::try_begin_embedding_job(engine.activity, level != models::kLowMemoryLevel);
  if (!job) return std::unexpected(job.error());
  auto counts = embed_batches(services, *model, send);
  // The slot is released before the result is checked, so a failed pass still frees it.
  models::release_activity_slot(*job);
  if (!counts) return std::unexpected(counts.error());

  // At the low-memory level, once no chat or embedding job remains, the embedding engine process
  // is stopped. A failure to stop is only logged.
  if (level == models::kLowMemoryLevel && models::chat_job_count(*engine.activity) == 0 &&
      models::embedding_job_count(*engine.activity) == 0) {
    if (auto stopped = models::stop_engine_process(*engine.supervisor, models::EngineRole::embedding); !stopped) {
      logger(kRagLogTarget)->warn("embedding server did not exit after indexing: {}", error_display(stopped.error()));
    }
  }
  // Skipped chunks turn a finished pass into an error only after everything else is stored. With
  // 40 done and 2 skipped the error ends in "chunks left without a vector: 2", and the 40 vectors
  // stay stored.
  if (counts->skipped != 0) {
    return std::unexpected(message_error(
        fmt::format("{}; chunks left without a vector: {}", kBadEmbeddingsResponse, counts->skipped)));
  }
  return counts->done;
}

}  // namespace orvek::rag
