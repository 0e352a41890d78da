// The embedding pass as the knowledge commands run it: its outcome goes to the command's
// channel and to the log, never back to the caller.
#pragma once

#include "rag/knowledge_event.hpp"
#include "rag/knowledge_services.hpp"

namespace orvek::rag {

// Sends "embeddingDone" with the number of chunks embedded.
void embed_and_report(const KnowledgeServices& services, const KnowledgeEventSink& send);

}  // namespace orvek::rag
