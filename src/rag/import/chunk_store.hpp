// Writes an extracted file's chunks and keyword-index rows, and marks its document ready,
// in one transaction. The caller holds the database slot.
#pragma once

#include <span>
#include <string_view>

#include <sqlite3.h>

#include "core/error.hpp"
#include "rag/chunk.hpp"

namespace orvek::rag {

// BEGIN DEFERRED; unless the document row has gone meanwhile (deleted with its owner
// while the file was read: false, nothing written), every chunk row followed at once by
// its `chunks_fts` row under the chunk's id, both statements prepared once; then status
// "ready"; COMMIT. Any failure rolls the whole transaction back and is returned.
Result<bool> store_document_chunks(sqlite3* connection, std::string_view document_id,
                                   std::span<const ExtractedChunk> chunks);

}  // namespace orvek::rag
