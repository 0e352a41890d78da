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
  const std::string display = error_display(done.error());
  logger(kKnowledgeCommandsLogTarget)->warn("embedding failed: {}", display);
  send(EmbeddingFailed{.message = has_code(done.error(), models::kEmbeddingDeferred) ? std::string(models::kEmbeddingDeferred)
                                                                                        : display});
}

}  // namespace orvek::rag
