/*
 * Stores a document's extracted chunks in one deferred transaction. store_document_chunks opens
 * it, and write_in_transaction checks the document row, inserts each chunk with its keyword-index
 * row and sets the status to ready. Its outcome decides between COMMIT and ROLLBACK. Errors travel
 * as unexpected values, and a missing document yields false with nothing written.
 */
#include "rag/import/chunk_store.hpp"

#include "db/connection.hpp"
#include "db/repo/document_repository.hpp"
#include "db/statement.hpp"

namespace orvek::rag {

namespace {

Result<bool> document_exists(sqlite3* connection, std::string_view document_id) {
  auto query = db::Statement::prepare(connection, "SELECT 1 FROM documents WHERE id = ?1");
  if (!query) return std::unexpected(query.error());
  if (auto bound = query->bind_text(1, document_id); !bound) return std::unexpected(bound.error());
  // True when the query returns a row for the id.
  return query->step();
}

Status insert_chunks(sqlite3* connection, std::string_view document_id, std::span<const ExtractedChunk> chunks) {
  auto chunk_insert =
      db::Statement::prepare(connection, "INSERT INTO chunks (document_id, ord, page, content) VALUES (?1, ?2, ?3, ?4)");
  if (!chunk_insert) return std::unexpected(chunk_insert.error());
  auto keyword_insert = db::Statement::prepare(connection, "INSERT INTO chunks_fts (rowid, content_norm) VALUES (?1, ?2)");
  if (!keyword_insert) return std::unexpected(keyword_insert.error());
  for (const ExtractedChunk& chunk : chunks) {
    // Each prepared statement is reset before reuse, and the chain stops at the first failing
    // step.
    Status done = chunk_insert->reset();
    if (done) done = chunk_insert->bind_text(1, document_id);
    if (done) done = chunk_insert->bind_int(2, chunk.ord);
    // A chunk without a page stores NULL.
    if (done) done = chunk.page ? chunk_insert->bind_int(3, *chunk.page) : chunk_insert->bind_null(3);
    if (done) done = chunk_insert->bind_text(4, chunk.content);
    if (done) done = chunk_insert->run();
    if (done) done = keyword_insert->reset();
    // Read right after the chunk insert, so the keyword row gets that chunk's rowid; any insert
    // between the two would shift it.
    if (done) done = keyword_insert->bind_int(1, sqlite3_last_insert_rowid(connection));
    if (done) done = keyword_insert->bind_text(2, chunk.content_norm);
    if (done) done = keyword_insert->run();
    if (!done) return done;
  }
  return {};
}

// Everything between BEGIN and COMMIT.
Result<bool> write_in_transaction(sqlite3* connection, std::string_view document_id,
                                  std::span<const ExtractedChunk> chunks) {
  auto exists = document_exists(connection, document_id);
  // Returns the error or the false value unchanged; a false still reaches COMMIT, which ends an
  // empty transaction.
  if (!exists || !*exists) return exists;
  if (auto inserted = insert_chunks(connection, document_id, chunks); !inserted) {
    return std::unexpected(inserted.error());
  }
  if (auto ready = db::set_document_status(connection, document_id, "ready", std::nullopt); !ready) {
    return std::unexpected(ready.error());
  }
  return true;
}

}  // namespace

Result<bool> store_document_chunks(sqlite3* connection, std::string_view document_id,
                                   std::span<const ExtractedChunk> chunks) {
  if (auto begun = db::execute_batch(connection, "BEGIN DEFERRED"); !begun) return std::unexpected(begun.error());
  auto written = write_in_transaction(connection, document_id, chunks);
  if (written) {
    auto committed = db::execute_batch(connection, "COMMIT");
    if (committed) return written;
    // A failed COMMIT turns even a successful write into an error, and the rollback below still
    // runs.
    written = std::unexpected(committed.error());
  }
  // Some failures end the transaction by themselves; this rollback then fails, harmlessly.
  sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
  return written;
}

}  // namespace orvek::rag
