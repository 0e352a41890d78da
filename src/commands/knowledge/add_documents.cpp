/*
 * Runs add_documents in phases. It checks the owner, then imports each path in order and sends a
 * finished event per file. It then runs one embedding pass, and finally rereads every imported
 * document, so the answer reflects their state after embedding.
 */
#include "commands/knowledge/add_documents.hpp"

#include <utility>

#include "commands/knowledge/knowledge_channel.hpp"
#include "db/repo/document_repository.hpp"
#include "rag/document_form.hpp"
#include "rag/embedding/embed_and_report.hpp"
#include "rag/extract.hpp"
#include "rag/import/document_import.hpp"
#include "state/knowledge_services.hpp"

namespace orvek::commands::knowledge {

Result<nlohmann::ordered_json> add_documents(AppState& state, std::vector<std::string> paths,
                                             std::optional<std::string> assistant_id,
                                             std::optional<std::string> conversation_id, shell::Channel on_event) {
  const rag::DocumentOwner owner{.assistant_id = std::move(assistant_id),
                                 .conversation_id = std::move(conversation_id)};
  // Checked before the extractor or any import is set up, so a refusal writes nothing.
  if (auto owned = rag::require_owner(owner); !owned) return std::unexpected(owned.error());

  // The extractor refers to state.extraction rather than copying it, and is used only during this
  // call.
  const rag::Extraction extract = [&options = state.extraction](const std::filesystem::path& path) {
    return rag::extract_document_text(path, options);
  };
  const rag::KnowledgeEventSink send = channel_sink(on_event);
  std::vector<db::Document> imported;
  for (const std::string& path : paths) {
    auto document = rag::import_document(state.database, path, owner, extract);
    // The first failing file ends the command, so documents already imported stay stored and
    // embedding does not run.
    if (!document) return std::unexpected(std::move(document.error()));
    send(rag::DocumentFinished{*document});
    imported.push_back(std::move(*document));
  }

  rag::embed_and_report(knowledge_services(state), send);

  std::vector<db::Document> current;
  for (const db::Document& document : imported) {
    // A document whose reread fails is left out of the answer instead of failing the command.
    if (auto reread = db::get_document_locked(state.database, document.id)) current.push_back(std::move(*reread));
  }
  return rag::documents_to_json(current);
}

}  // namespace orvek::commands::knowledge
