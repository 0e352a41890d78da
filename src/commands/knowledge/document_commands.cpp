/*
 * Lists documents by appending a scope's WHERE and ORDER BY to db::kDocumentQuery, binding the
 * owner id as ?1 only for an owner scope. Rows are read through db::next_document_row, and the
 * lock ends before the JSON is built. supported_file_types copies rag::SUPPORTED_EXTENSIONS in
 * order, and delete_document runs one DELETE by id.
 */
#include "commands/knowledge/document_commands.hpp"

#include <string_view>
#include <vector>

#include "db/repo/chat_repository.hpp"
#include "db/repo/document_repository.hpp"
#include "db/statement.hpp"
#include "rag/document_form.hpp"
#include "rag/supported_extensions.hpp"

namespace orvek::commands::knowledge {

namespace {

// Both owner kinds return from the switch. Kind::all, or any value outside the enum, falls through
// to the unfiltered suffix. The suffixes use the alias d that kDocumentQuery is written with.
std::string_view scope_suffix(DocScope::Kind kind) {
  switch (kind) {
    case DocScope::Kind::assistant:
      return " WHERE d.assistant_id = ?1 ORDER BY d.created_at DESC";
    case DocScope::Kind::conversation:
      return " WHERE d.conversation_id = ?1 ORDER BY d.created_at DESC";
    case DocScope::Kind::all:
      break;
  }
  return " ORDER BY d.created_at DESC";
}

Result<std::vector<db::Document>> read_documents(sqlite3* connection, const DocScope& scope) {
  auto rows = db::Statement::prepare(connection, std::string(db::kDocumentQuery) + std::string(scope_suffix(scope.kind)));
  if (!rows) return std::unexpected(rows.error());
  // The "all" query has no ?1, so binding is skipped for it.
  if (scope.kind != DocScope::Kind::all) {
    if (auto bound = rows->bind_text(1, scope.id); !bound) return std::unexpected(bound.error());
  }
  std::vector<db::Document> documents;
  for (;;) {
    // A row error fails the whole list rather than answering a partial one.
    auto next = db::next_document_row(*rows);
    if (!next) return std::unexpected(next.error());
    if (!next->has_value()) return documents;
    documents.push_back(std::move(**next));
  }
}

}  // namespace

nlohmann::ordered_json supported_file_types() {
  nlohmann::ordered_json types = nlohmann::ordered_json::array();
  for (const std::string_view extension : rag::SUPPORTED_EXTENSIONS) types.push_back(extension);
  return types;
}

Result<nlohmann::ordered_json> list_documents(db::DatabaseSlot& database, const DocScope& scope) {
  Result<std::vector<db::Document>> documents;
  {
    auto lock = db::lock_database(database);
    if (!lock) return std::unexpected(lock.error());
    documents = read_documents(lock->connection(), scope);
  }
  if (!documents) return std::unexpected(documents.error());
  return rag::documents_to_json(*documents);
}

Status delete_document(db::DatabaseSlot& database, const std::string& id) {
  auto lock = db::lock_database(database);
  if (!lock) return std::unexpected(lock.error());
  // The DELETE's result is only checked for failure, so an unknown id succeeds.
  auto deleted = db::execute_with_id(lock->connection(), "DELETE FROM documents WHERE id = ?1", id);
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

}  // namespace orvek::commands::knowledge
