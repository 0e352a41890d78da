// The import of one file into the knowledge library: its `documents` row at "processing",
// its text extracted with the database lock released, then its chunks stored with the row
// marked "ready", or the row marked "error" with the extraction's failure. The database
// lock is held one step at a time, never while the file is read.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/database_slot.hpp"
#include "db/repo/records.hpp"
#include "rag/chunk.hpp"

namespace orvek::rag {

inline constexpr std::string_view kOwnerRequired = "a document must belong to an assistant or a conversation";
// Prefix of the plain error of an extraction job that ended by an exception.
inline constexpr std::string_view kExtractionJobFailed = "extraction job failed: ";

struct DocumentOwner {
  std::optional<std::string> assistant_id{};
  std::optional<std::string> conversation_id{};
};

// The plain error kOwnerRequired when neither id is given.
Status require_owner(const DocumentOwner& owner);

// What runs on the file (extract_document_text in the program).
using Extraction = std::function<Result<std::vector<ExtractedChunk>>(const std::filesystem::path&)>;

// Imports the file at `path` (kept as given, as display text). The record to report comes
// back once the row has its final status: read back then, or as inserted when the row has
// gone meanwhile (its chunks are then not written). An extraction failure is no error
// here: the row keeps it. An error ends the caller's whole import; when it comes after
// the row was inserted, one best-effort update marks the row "error" with the error's
// display text (a row still left at "processing" is swept when the database next opens).
Result<db::Document> import_document(db::DatabaseSlot& database, const std::string& path,
                                     const DocumentOwner& owner, const Extraction& extract);

}  // namespace orvek::rag
