#include "rag/embedding/embed_and_report.hpp"

namespace orvek::rag {

// Nothing is embedded until the embedding pass lands; the import's callers already see
// its end.
void embed_and_report(const KnowledgeServices& services, const KnowledgeEventSink& send) {
  static_cast<void>(services);
  send(EmbeddingDone{.count = 0});
}

}  // namespace orvek::rag
