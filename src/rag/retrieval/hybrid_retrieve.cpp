/*
 * Finds the chunks of the given documents that best match a question by running a keyword search
 * and a vector search separately, fusing their id rankings and loading the chosen chunks. Each
 * side logs its failure and returns nullopt, so fusion sees zero, one or two rankings; with none,
 * the fused list is empty and the final load returns nothing. Each statement takes the database
 * lock in search, index_is_the_models or load_chunks and drops it on return, so the question is
 * embedded with no lock held. The scope, a JSON array of document ids, is bound to both searches
 * and read back through json_each.
 */
#include "rag/retrieval/hybrid_retrieve.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/logging.hpp"
#include "db/repo/document_repository.hpp"
#include "rag/embedding/batch_embedding.hpp"
#include "rag/embedding/embedding_index.hpp"
#include "rag/embedding/embedding_model.hpp"
#include "rag/rag_log.hpp"
#include "rag/retrieval/fusion.hpp"
#include "rag/retrieval/keyword_query.hpp"

namespace orvek::rag {

namespace {

// `+rowid` keeps the planner from handing the id list to FTS5 as one lookup per chunk in
// scope, each re-running the prefix query over the whole index: the same rows in the same
// order, at a cost bounded by the match instead of by scope times index.
constexpr std::string_view kKeywordSearch =
    "SELECT rowid FROM chunks_fts\n"
    "         WHERE chunks_fts MATCH ?1\n"
    "           AND +rowid IN (SELECT id FROM chunks WHERE document_id IN (SELECT value FROM json_each(?2)))\n"
    "         ORDER BY bm25(chunks_fts) LIMIT ?3";
// Only chunks that have a stored vector can match, nearest by cosine distance first.
constexpr std::string_view kVectorSearch =
    "SELECT id FROM chunks\n"
    "         WHERE embedding IS NOT NULL\n"
    "           AND document_id IN (SELECT value FROM json_each(?2))\n"
    "         ORDER BY vec_distance_cosine(embedding, ?1) LIMIT ?3";
// Rows come back in no set order; hybrid_retrieve puts them in fused order.
constexpr std::string_view kFinalLoad =
    "SELECT c.id, c.document_id, d.name, c.page, c.content FROM chunks c\n"
    "         JOIN documents d ON d.id = c.document_id\n"
    "         WHERE c.id IN (SELECT value FROM json_each(?1))";

using Ranking = std::vector<std::int64_t>;

// The format string is only known at run time, hence fmt::runtime.
void warn(const char* format, const CommandError& error) {
  logger(kRagLogTarget)->warn(fmt::runtime(format), error_log_display(error));
}

// Invalid UTF-8 in an id is replaced rather than thrown on.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The first column of the next row as a chunk id; none at the end.
Result<std::optional<std::int64_t>> next_id_row(db::Statement& rows) {
  // The step result is an error, false past the last row, or true with a row ready.
  auto row = rows.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(rows.column_int(0));
}

// Runs a search bound by `bind` and collects its ids in order.
template <typename Bind>
Result<Ranking> search(db::DatabaseSlot& database, std::string_view sql, Bind bind) {
  // The lock lives until return, covering prepare, bind and every step.
  auto lock = db::lock_database(database);
  if (!lock) return std::unexpected(lock.error());
  auto rows = db::Statement::prepare(lock->connection(), sql);
  if (!rows) return std::unexpected(rows.error());
  if (auto bound = bind(*rows); !bound) return std::unexpected(bound.error());
  Ranking ids;
  for (;;) {
    auto id = next_id_row(*rows);
    if (!id) return std::unexpected(id.error());
    if (!id->has_value()) return ids;
    ids.push_back(**id);
  }
}

std::optional<Ranking> keyword_side(db::DatabaseSlot& database, std::string_view question, const std::string& scope) {
  const std::string query = keyword_query(question);
  // The question yields no keyword terms, so this side is skipped without touching the database.
  if (query.empty()) return std::nullopt;
  auto ids = search(database, kKeywordSearch, [&](db::Statement& rows) {
    Status bound = rows.bind_text(1, query);
    if (bound) bound = rows.bind_text(2, scope);
    if (bound) bound = rows.bind_int(3, kRetrievalSideLimit);
    return bound;
  });
  if (!ids) {
    warn("fts search failed: {}", ids.error());
    return std::nullopt;
  }
  return std::move(*ids);
}

// Refused unless the stored vectors are the model's. Retrieval only reads: a changed model
// is left for the next embedding pass to claim, which clears the vectors and embeds again.
Status index_is_the_models(db::DatabaseSlot& database, std::string_view model_key) {
  auto lock = db::lock_database(database);
  if (!lock) return std::unexpected(lock.error());
  auto owned = embedding_index_is(lock->connection(), model_key);
  if (!owned) return std::unexpected(owned.error());
  // The index belongs to another model; the caller logs this and drops the vector side.
  if (!*owned) return std::unexpected(message_error(fmt::format("the stored vectors are not those of {}", model_key)));
  return {};
}

Result<std::vector<float>> query_vector(const KnowledgeServices& services, const EmbeddingModel& model,
                                        std::string_view question) {
  auto provider = providers::resolve_provider(services.providers, model.key);
  if (!provider) return std::unexpected(provider.error());
  const std::string input = model.query_prefix + std::string(question);
  // Exactly one input is embedded, so only the first returned vector is used.
  auto vectors = provider->provider->provider_embed(provider->model, std::span<const std::string>(&input, 1));
  if (!vectors) return std::unexpected(vectors.error());
  if (vectors->empty()) return std::unexpected(message_error("empty embedding"));
  if (!usable_vector(vectors->front())) return std::unexpected(message_error(std::string(kBadEmbeddingsResponse)));
  return std::move(vectors->front());
}

std::optional<Ranking> vector_side(const KnowledgeServices& services, std::string_view question,
                                   const std::string& scope) {
  const std::optional<EmbeddingModel> model = resolve_embedding_model(services);
  // Without an embedding model, the vector side is absent and nothing is logged.
  if (!model) return std::nullopt;
  // Checked before the question is embedded, so no provider call is made when the stored vectors
  // belong to another model.
  if (auto owned = index_is_the_models(services.database, model->key); !owned) {
    warn("vector search failed: {}", owned.error());
    return std::nullopt;
  }
  auto vector = query_vector(services, *model, question);
  if (!vector) {
    warn("query embedding failed: {}", vector.error());
    return std::nullopt;
  }
  // Bound as ?1 and compared with each chunk's stored embedding.
  const std::vector<unsigned char> blob = db::embedding_to_blob(*vector);
  auto ids = search(services.database, kVectorSearch, [&](db::Statement& rows) {
    Status bound = rows.bind_blob(1, blob);
    if (bound) bound = rows.bind_text(2, scope);
    if (bound) bound = rows.bind_int(3, kRetrievalSideLimit);
    return bound;
  });
  if (!ids) {
    warn("vector search failed: {}", ids.error());
    return std::nullopt;
  }
  return std::move(*ids);
}

Result<std::vector<RetrievedChunk>> load_chunks(db::DatabaseSlot& database, const Ranking& kept) {
  auto lock = db::lock_database(database);
  if (!lock) return std::unexpected(lock.error());
  auto rows = db::Statement::prepare(lock->connection(), kFinalLoad);
  if (!rows) return std::unexpected(rows.error());
  if (auto bound = rows->bind_text(1, json_text(kept)); !bound) return std::unexpected(bound.error());
  std::vector<RetrievedChunk> chunks;
  for (;;) {
    auto row = rows->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return chunks;
    chunks.push_back(retrieved_chunk_from_row(*rows));
  }
}

}  // namespace

RetrievedChunk retrieved_chunk_from_row(const db::Statement& row) {
  RetrievedChunk chunk;
  chunk.id = row.column_int(0);
  chunk.document_id = row.column_text(1);
  chunk.document_name = row.column_text(2);
  // A NULL page leaves page empty.
  if (row.column_type(3) != SQLITE_NULL) chunk.page = row.column_int(3);
  chunk.content = row.column_text(4);
  return chunk;
}

Result<std::vector<RetrievedChunk>> hybrid_retrieve(const KnowledgeServices& services, std::string_view question,
                                                    std::span<const std::string> document_ids, std::size_t top_k) {
  // Without ids, the call returns at once: no search, no embedding, no lock.
  if (document_ids.empty()) return std::vector<RetrievedChunk>();
  const std::string scope = json_text(nlohmann::json(std::vector<std::string>(document_ids.begin(), document_ids.end())));

  std::vector<Ranking> rankings;
  if (auto keyword = keyword_side(services.database, question, scope)) rankings.push_back(std::move(*keyword));
  if (auto vector = vector_side(services, question, scope)) rankings.push_back(std::move(*vector));
  // A top_k of 0 gives an empty list, and the final load then returns nothing.
  const Ranking kept = fuse_rankings(rankings, top_k);

  auto chunks = load_chunks(services.database, kept);
  if (!chunks) return chunks;
  std::unordered_map<std::int64_t, std::size_t> position;
  // Every loaded row's id came from kept, so the lookups in the sort always find it; a chunk
  // deleted in between is simply absent, and the rest keep their fused order.
  for (std::size_t i = 0; i < kept.size(); ++i) position.emplace(kept[i], i);
  std::ranges::sort(*chunks, [&](const RetrievedChunk& a, const RetrievedChunk& b) {
    return position.at(a.id) < position.at(b.id);
  });
  return chunks;
}

}  // namespace orvek::rag
