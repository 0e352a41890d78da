#include "rag/embedding/embedding_pass.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// What a pass knows of the stored vectors when it starts.
Result<std::optional<std::size_t>> claim_and_measure(db::DatabaseSlot& database, std::string_view model_key) {
  auto lock = db::lock_database(database);
  if (!lock) return std::unexpected(lock.error());
  if (auto claimed = claim_embedding_index(lock->connection(), model_key); !claimed) {
    return std::unexpected(claimed.error());
  }
  return stored_vector_width(lock->connection());
}

Result<Batch> next_batch(db::DatabaseSlot& database) {
  auto lock = db::lock_database(database);
  if (!lock) return std::unexpected(lock.error());
  return db::chunks_to_embed(lock->connection());
}

// False, storing nothing, when the index no longer belongs to the model.
Result<bool> store_batch(db::DatabaseSlot& database, std::string_view model_key, const Batch& batch,
                         const providers::Embeddings& vectors, bool replace_stored) {
  auto lock = db::lock_database(database);
  if (!lock) return std::unexpected(lock.error());
  auto owned = embedding_index_is(lock->connection(), model_key);
  if (!owned || !*owned) return owned;
  if (replace_stored) {
    if (auto cleared = clear_embeddings(lock->connection()); !cleared) return std::unexpected(cleared.error());
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (auto stored = db::store_chunk_embedding(lock->connection(), batch[i].first, db::embedding_to_blob(vectors[i]));
        !stored) {
      return std::unexpected(stored.error());
    }
  }
  return true;
}

Result<std::uint64_t> embed_batches(const KnowledgeServices& services, const EmbeddingModel& model,
                                    std::optional<std::size_t> width, const KnowledgeEventSink& send) {
  auto provider = providers::resolve_provider(services.providers, model.key);
  if (!provider) return std::unexpected(provider.error());
  std::uint64_t done = 0;
  for (bool first = true;; first = false) {
    auto batch = next_batch(services.database);
    if (!batch) return std::unexpected(batch.error());
    if (batch->empty()) return done;

    std::vector<std::string> contents;
    contents.reserve(batch->size());
    for (const auto& chunk : *batch) contents.push_back(chunk.second);
    auto vectors = embed_contents(*provider->provider, provider->model, model.passage_prefix, contents);
    if (!vectors) return std::unexpected(vectors.error());
    auto batch_wide = batch_width(*vectors);
    if (!batch_wide) return std::unexpected(batch_wide.error());
    // The same key serving vectors of another width: the file behind it was replaced.
    const bool model_changed = first && width && *width != *batch_wide;
    if (width && *width != *batch_wide && !model_changed) {
      return std::unexpected(message_error(std::string(kBadEmbeddingsResponse)));
    }
    width = *batch_wide;

    auto stored = store_batch(services.database, model.key, *batch, *vectors, model_changed);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return done;
    done += batch->size();
    if (send) send(EmbeddingProgress{.done = done});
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
  // Claimed only by a pass that runs: one put off leaves the vectors as they are.
  auto width = claim_and_measure(services.database, model->key);
  auto done = width ? embed_batches(services, *model, *width, send) : std::unexpected(width.error());
  models::release_activity_slot(*job);
  if (!done) return done;

  if (level == models::kLowMemoryLevel && models::chat_job_count(*engine.activity) == 0 &&
      models::embedding_job_count(*engine.activity) == 0) {
    if (auto stopped = models::stop_engine_process(*engine.supervisor, models::EngineRole::embedding); !stopped) {
      logger(kRagLogTarget)->warn("embedding server did not exit after indexing: {}", error_display(stopped.error()));
    }
  }
  return done;
}

}  // namespace orvek::rag
