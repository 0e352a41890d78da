// Which installed model embeds the knowledge library, with the text prefixes its
// catalogue entry asks for. The pass and retrieval both resolve it afresh each time.
#pragma once

#include <optional>
#include <string>

#include "rag/knowledge_services.hpp"

namespace orvek::rag {

struct EmbeddingModel {
  std::string key;             // an installed model's key
  std::string query_prefix;    // before a question; may be empty
  std::string passage_prefix;  // before a chunk; may be empty
};

// Under the catalogue's read lock throughout: among the installed models of kind
// embedding (key order), the one the setting `embeddingModel` names exactly, else the
// first. None when no embedding model is installed. Never fails: a setting that cannot
// be read counts as absent.
std::optional<EmbeddingModel> resolve_embedding_model(const KnowledgeServices& services);

}  // namespace orvek::rag
