/*
 * Runs the embedding pass and turns its result into one event on the sink: the count when it
 * succeeds, otherwise a logged warning and a failure event.
 */
#include "rag/embedding/embed_and_report.hpp"

#include <string>

#include "core/logging.hpp"
#include "models/admission/rules.hpp"
#include "rag/embedding/embedding_pass.hpp"

namespace orvek::rag {

void embed_and_report(const KnowledgeServices& services, const KnowledgeEventSink& send) {
  auto done = embed_pending_chunks(services, send);
  if (done) {
    send(EmbeddingDone{.count = *done});
    return;
  }
  const CommandError& error = done.error();
  logger(kKnowledgeCommandsLogTarget)->warn("embedding failed: {}", error_log_display(error));
  // A deferral is sent as its bare code; any other error is sent as its display text.
  send(EmbeddingFailed{.message = has_code(error, models::kEmbeddingDeferred) ? std::string(models::kEmbeddingDeferred)
                                                                               : error_display(error)});
}

}  // namespace orvek::rag
