#include "rag/import/document_import.hpp"

#include <exception>
#include <future>
#include <utility>

#include "core/clock.hpp"
#include "core/ids.hpp"
#include "db/repo/document_repository.hpp"
#include "rag/import/chunk_store.hpp"
#include "rag/import/file_facts.hpp"
#include "rag/supported_extensions.hpp"

namespace orvek::rag {

namespace {

using Chunks = std::vector<ExtractedChunk>;

// The extraction on a thread of its own. The outer error is the lost job (an exception
// escaped it, or no thread could be started); the inner result is the extraction's own.
Result<Result<Chunks>> run_extraction_job(const Extraction& extract, const std::string& path) {
  try {
    auto job = std::async(std::launch::async, [&extract, file = std::filesystem::path(path)] { return extract(file); });
    return job.get();
  } catch (const std::exception& error) {
    return std::unexpected(message_error(std::string(kExtractionJobFailed) + error.what()));
  } catch (...) {
    return std::unexpected(message_error(std::string(kExtractionJobFailed) + "unknown exception"));
  }
}

// Ends the import with `error`, first trying once to mark the document with it.
Result<db::Document> end_with(db::DatabaseSlot& database, const std::string& id, CommandError error) {
  if (auto lock = db::lock_database(database)) {
    static_cast<void>(db::set_document_status(lock->connection(), id, "error", error_display(error)));
  }
  return std::unexpected(std::move(error));
}

// The chunks with the row marked "ready", or the extraction's failure on the row.
Status record_outcome(db::DatabaseSlot& database, const std::string& id, const Result<Chunks>& chunks) {
  auto lock = db::lock_database(database);
  if (!lock) return std::unexpected(lock.error());
  if (!chunks) return db::set_document_status(lock->connection(), id, "error", error_display(chunks.error()));
  auto stored = store_document_chunks(lock->connection(), id, *chunks);
  if (!stored) return std::unexpected(stored.error());
  return {};
}

}  // namespace

Status require_owner(const DocumentOwner& owner) {
  if (!owner.assistant_id && !owner.conversation_id) return std::unexpected(message_error(std::string(kOwnerRequired)));
  return {};
}

Result<db::Document> import_document(db::DatabaseSlot& database, const std::string& path,
                                     const DocumentOwner& owner, const Extraction& extract) {
  const std::string name = document_name(path);
  const std::int64_t size = file_size_or_zero(path);
  const std::string mime(media_type(lowercase_extension(path)));
  const std::string id = new_id();

  Result<db::Document> inserted;
  {
    auto lock = db::lock_database(database);
    if (!lock) return std::unexpected(lock.error());
    inserted = db::insert_document(lock->connection(), id, name, path, mime, size, owner.assistant_id,
                                   owner.conversation_id, now_millis());
  }
  if (!inserted) return end_with(database, id, std::move(inserted.error()));

  auto job = run_extraction_job(extract, path);
  if (!job) return end_with(database, id, std::move(job.error()));
  if (auto recorded = record_outcome(database, id, *job); !recorded) {
    return end_with(database, id, std::move(recorded.error()));
  }

  auto lock = db::lock_database(database);
  if (!lock) return std::unexpected(lock.error());
  auto current = db::get_document(lock->connection(), id);
  return current ? std::move(*current) : std::move(*inserted);
}

}  // namespace orvek::rag
