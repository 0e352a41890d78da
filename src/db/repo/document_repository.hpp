// Documents and their chunks. Functions taking a connection expect the caller to hold the
// slot; get_document_locked takes it itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "core/error.hpp"
#include "db/database_slot.hpp"
#include "db/repo/records.hpp"
#include "db/statement.hpp"

namespace orvek::db {

// Every document column with its chunk counts; callers append their WHERE and ORDER BY.
extern const std::string_view kDocumentQuery;

// The error a document keeps when its import ended before the file was finished.
inline constexpr std::string_view kImportInterruptedCode = "import_interrupted";
inline constexpr std::string_view kImportInterruptedMessage = "the import stopped before this file was finished";

// At most this many chunks per call of chunks_to_embed.
inline constexpr std::int64_t kChunksPerEmbeddingBatch = 16;

Result<Document> document_from_row(const Statement& row);
Result<std::optional<Document>> next_document_row(Statement& rows);

// An unknown id is the database error "Query returned no rows".
Result<Document> get_document(sqlite3* connection, std::string_view id);
Result<Document> get_document_locked(DatabaseSlot& slot, std::string_view id);

// Inserts a document in status "processing" and reads it back with its counts.
Result<Document> insert_document(sqlite3* connection, std::string_view id, std::string_view name,
                                 std::string_view path, std::string_view mime, std::int64_t size_bytes,
                                 const std::optional<std::string>& assistant_id,
                                 const std::optional<std::string>& conversation_id, std::int64_t created_at);

Status set_document_status(sqlite3* connection, std::string_view id, std::string_view status,
                           const std::optional<std::string>& error);

// Marks every document still "processing" as "error" import_interrupted. Run when the
// shared database is opened, before any import can reach it: such a row was left by an
// import that ended with the program, or came from an archive made mid-import.
Status mark_interrupted_imports(sqlite3* connection);

// Chunks without an embedding whose document is "ready", other than those `left_out`, at
// most 16, in the database's order.
Result<std::vector<std::pair<std::int64_t, std::string>>> chunks_to_embed(sqlite3* connection,
                                                                           std::span<const std::int64_t> left_out);

Status store_chunk_embedding(sqlite3* connection, std::int64_t chunk_id, std::span<const unsigned char> blob);

// The first column of every row as text, in row order.
Result<std::vector<std::string>> collect_ids(Statement& rows);

// An embedding's stored form: 4 bytes per dimension, little-endian IEEE 754, no header.
std::vector<unsigned char> embedding_to_blob(std::span<const float> vector);
std::vector<float> embedding_from_blob(std::span<const unsigned char> blob);

}  // namespace orvek::db
