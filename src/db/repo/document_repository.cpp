/*
 * Stores documents and their chunks and converts embeddings to and from blobs. Reads go through
 * kDocumentQuery, whose correlated subqueries add chunk_count and embedded_count to each document
 * row, and document_from_row maps that row by column name. An import inserts a document as
 * "processing", set_document_status later moves it on, and mark_interrupted_imports sweeps rows
 * left in "processing". chunks_to_embed feeds batches of chunks from ready documents to embedding,
 * and store_chunk_embedding writes each result back as a blob from embedding_to_blob.
 */
#include "db/repo/document_repository.hpp"

#include <bit>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/repo/row_reader.hpp"

namespace orvek::db {

// The query ends at FROM with no WHERE, so an appended clause can filter on the alias d; each
// subquery uses its own alias c for chunks.
const std::string_view kDocumentQuery =
    "SELECT d.*,\n"
    "(SELECT COUNT(*) FROM chunks c WHERE c.document_id = d.id) AS chunk_count,\n"
    "(SELECT COUNT(*) FROM chunks c WHERE c.document_id = d.id AND c.embedding IS NOT NULL) AS embedded_count\n"
    "FROM documents d";

Result<Document> document_from_row(const Statement& row) {
  const RowReader read(row);
  Document document;
  ORVEK_READ_COLUMN(document.id, read.text("id"));
  ORVEK_READ_COLUMN(document.name, read.text("name"));
  ORVEK_READ_COLUMN(document.path, read.text("path"));
  ORVEK_READ_COLUMN(document.mime, read.text("mime"));
  ORVEK_READ_COLUMN(document.size_bytes, read.integer("size_bytes"));
  ORVEK_READ_COLUMN(document.assistant_id, read.optional_text("assistant_id"));
  ORVEK_READ_COLUMN(document.conversation_id, read.optional_text("conversation_id"));
  ORVEK_READ_COLUMN(document.status, read.text("status"));
  ORVEK_READ_COLUMN(document.error, read.optional_text("error"));
  // chunk_count and embedded_count come from the subqueries, not from columns of documents, so
  // this mapper needs a statement built from kDocumentQuery.
  ORVEK_READ_COLUMN(document.chunk_count, read.integer("chunk_count"));
  ORVEK_READ_COLUMN(document.embedded_count, read.integer("embedded_count"));
  ORVEK_READ_COLUMN(document.created_at, read.integer("created_at"));
  return document;
}

// Three outcomes: a step or mapping error becomes the error, the end of rows becomes an empty
// optional, and a row becomes the mapped document.
Result<std::optional<Document>> next_document_row(Statement& rows) {
  auto row = rows.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Document>();
  auto document = document_from_row(rows);
  if (!document) return std::unexpected(document.error());
  return std::optional<Document>(std::move(*document));
}

Result<Document> get_document(sqlite3* connection, std::string_view id) {
  // The appended WHERE filters the outer documents d, so the result is at most one row.
  auto statement = Statement::prepare(connection, std::string(kDocumentQuery) + " WHERE d.id = ?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_text(1, id); !bound) return std::unexpected(bound.error());
  auto document = next_document_row(*statement);
  if (!document) return std::unexpected(document.error());
  // Unlike get_conversation, an unknown id here is an error, not an empty optional.
  if (!document->has_value()) return std::unexpected(no_rows_error());
  return std::move(**document);
}

Result<Document> get_document_locked(DatabaseSlot& slot, std::string_view id) {
  auto lock = lock_database(slot);
  if (!lock) return std::unexpected(lock.error());
  return get_document(lock->connection(), id);
}

Result<Document> insert_document(sqlite3* connection, std::string_view id, std::string_view name,
                                 std::string_view path, std::string_view mime, std::int64_t size_bytes,
                                 const std::optional<std::string>& assistant_id,
                                 const std::optional<std::string>& conversation_id, std::int64_t created_at) {
  // status is always 'processing' on insert, and error is left out of the column list.
  auto statement = Statement::prepare(
      connection,
      "INSERT INTO documents (id, name, path, mime, size_bytes, assistant_id, conversation_id, status, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'processing', ?8)");
  if (!statement) return std::unexpected(statement.error());
  Status done = statement->bind_text(1, id);
  if (done) done = statement->bind_text(2, name);
  if (done) done = statement->bind_text(3, path);
  if (done) done = statement->bind_text(4, mime);
  if (done) done = statement->bind_int(5, size_bytes);
  if (done) done = statement->bind_optional_text(6, assistant_id);
  if (done) done = statement->bind_optional_text(7, conversation_id);
  if (done) done = statement->bind_int(8, created_at);
  if (done) done = statement->run();
  if (!done) return std::unexpected(done.error());
  // The read-back supplies the chunk counts, which none of the inserted values provides.
  return get_document(connection, id);
}

Status set_document_status(sqlite3* connection, std::string_view id, std::string_view status,
                           const std::optional<std::string>& error) {
  // error is overwritten on every status change, so passing none clears an earlier error message.
  auto statement = Statement::prepare(connection, "UPDATE documents SET status = ?2, error = ?3 WHERE id = ?1");
  if (!statement) return std::unexpected(statement.error());
  Status done = statement->bind_text(1, id);
  if (done) done = statement->bind_text(2, status);
  if (done) done = statement->bind_optional_text(3, error);
  if (done) done = statement->run();
  return done;
}

Status mark_interrupted_imports(sqlite3* connection) {
  auto statement =
      Statement::prepare(connection, "UPDATE documents SET status = 'error', error = ?1 WHERE status = 'processing'");
  if (!statement) return std::unexpected(statement.error());
  // Every interrupted row gets the same text: the display form of the import_interrupted coded
  // error.
  const std::string error =
      error_display(coded_error(kImportInterruptedCode, std::string(kImportInterruptedMessage)));
  if (auto bound = statement->bind_text(1, error); !bound) return bound;
  return statement->run();
}

Result<std::vector<std::pair<std::int64_t, std::string>>> chunks_to_embed(sqlite3* connection,
                                                                           std::span<const std::int64_t> left_out) {
  // ?2 is a JSON array of ids read through json_each, so a single parameter carries any number of
  // exclusions.
  auto statement = Statement::prepare(connection,
                                      "SELECT c.id, c.content FROM chunks c JOIN documents d ON d.id = c.document_id\n"
                                      "         WHERE c.embedding IS NULL AND d.status = 'ready'\n"
                                      "           AND c.id NOT IN (SELECT value FROM json_each(?2)) LIMIT ?1");
  if (!statement) return std::unexpected(statement.error());
  Status bound = statement->bind_int(1, kChunksPerEmbeddingBatch);
  // left_out {3, 7} becomes "[3,7]"; an empty span becomes "[]", an empty set, so NOT IN excludes
  // nothing.
  if (bound) bound = statement->bind_text(2, fmt::format("[{}]", fmt::join(left_out, ",")));
  if (!bound) return std::unexpected(bound.error());
  std::vector<std::pair<std::int64_t, std::string>> chunks;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return chunks;
    // A row whose id is not an integer or whose content is not text ends the whole batch with
    // SQLITE_MISMATCH, discarding the rows already read.
    if (statement->column_type(0) != SQLITE_INTEGER || statement->column_type(1) != SQLITE_TEXT) {
      return std::unexpected(db_error(SQLITE_MISMATCH, "Invalid column type in chunks to embed"));
    }
    chunks.emplace_back(statement->column_int(0), statement->column_text(1));
  }
}

Status store_chunk_embedding(sqlite3* connection, std::int64_t chunk_id, std::span<const unsigned char> blob) {
  // An unknown chunk id changes nothing and is not an error.
  auto statement = Statement::prepare(connection, "UPDATE chunks SET embedding = ?2 WHERE id = ?1");
  if (!statement) return std::unexpected(statement.error());
  Status done = statement->bind_int(1, chunk_id);
  if (done) done = statement->bind_blob(2, blob);
  if (done) done = statement->run();
  return done;
}

Result<std::vector<std::string>> collect_ids(Statement& rows) {
  std::vector<std::string> ids;
  for (;;) {
    auto row = rows.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return ids;
    // Any first column that is not text, NULL included, fails the whole collection instead of
    // being skipped.
    if (rows.column_type(0) != SQLITE_TEXT) {
      return std::unexpected(db_error(SQLITE_MISMATCH, "Invalid column type for an id"));
    }
    ids.push_back(rows.column_text(0));
  }
}

std::vector<unsigned char> embedding_to_blob(std::span<const float> vector) {
  // Bytes are written least significant first whatever the host's byte order; for example 1.0f,
  // bits 0x3F800000, becomes 00 00 80 3F.
  std::vector<unsigned char> blob(vector.size() * 4);
  for (std::size_t i = 0; i < vector.size(); ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(vector[i]);
    for (std::size_t b = 0; b < 4; ++b) {
      blob[4 * i + b] = static_cast<unsigned char>(bits >> (8 * b));
    }
  }
  return blob;
}

std::vector<float> embedding_from_blob(std::span<const unsigned char> blob) {
  // The division truncates, so 1 to 3 trailing bytes are ignored: a 10-byte blob gives 2 floats,
  // and an empty blob gives an empty vector.
  std::vector<float> vector(blob.size() / 4);
  for (std::size_t i = 0; i < vector.size(); ++i) {
    std::uint32_t bits = 0;
    for (std::size_t b = 0; b < 4; ++b) {
      bits |= static_cast<std::uint32_t>(blob[4 * i + b]) << (8 * b);
    }
    vector[i] = std::bit_cast<float>(bits);
  }
  return vector;
}


}  // namespace orvek::db
