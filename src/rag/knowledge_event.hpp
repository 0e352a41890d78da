// The messages of the knowledge channel (`add_documents`, `embed_documents`): a finished
// file, the embedding pass's progress, its end and its failure. On the wire each is an
// object whose key `type` comes first, followed by the variant's one field.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "db/repo/records.hpp"

namespace orvek::rag {

// {"type":"document","document":Document}: a file's record once its import finished.
struct DocumentFinished {
  db::Document document;
};
// {"type":"embedding","done":N}: chunks embedded so far in this pass.
struct EmbeddingProgress {
  std::uint64_t done = 0;
};
// {"type":"embeddingDone","count":N}: the pass finished.
struct EmbeddingDone {
  std::uint64_t count = 0;
};
// {"type":"embeddingError","message":text}: the pass failed or was deferred.
struct EmbeddingFailed {
  std::string message;
};

using KnowledgeEvent = std::variant<DocumentFinished, EmbeddingProgress, EmbeddingDone, EmbeddingFailed>;

nlohmann::ordered_json serialize_knowledge_event(const KnowledgeEvent& event);

// Where the events of one command go. A sink never fails: a page that has gone away
// misses the events and the work goes on.
using KnowledgeEventSink = std::function<void(const KnowledgeEvent&)>;

}  // namespace orvek::rag
