// The embedding pass as the knowledge commands run it: its outcome goes to the command's
// channel and to the log, never back to the caller.
#pragma once

#include <string_view>

#include "rag/knowledge_event.hpp"
#include "rag/knowledge_services.hpp"

namespace orvek::rag {

inline constexpr std::string_view kKnowledgeCommandsLogTarget = "orvekchat_lib::commands::knowledge";

// Runs embed_pending_chunks with `send` for its progress, then sends "embeddingDone"
// with the count (0 also without a model), or logs the warning "embedding failed: …"
// and sends "embeddingError": "embedding_deferred" for a deferral, else the error's
// display text.
void embed_and_report(const KnowledgeServices& services, const KnowledgeEventSink& send);

}  // namespace orvek::rag
