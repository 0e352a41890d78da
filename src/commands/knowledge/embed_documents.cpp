/*
 * Runs the embedding pass alone, passing its events to the command's channel through channel_sink.
 */
#include "commands/knowledge/embed_documents.hpp"

#include "commands/knowledge/knowledge_channel.hpp"
#include "rag/embedding/embed_and_report.hpp"
#include "state/knowledge_services.hpp"

namespace orvek::commands::knowledge {

void embed_documents(AppState& state, shell::Channel on_event) {
  rag::embed_and_report(knowledge_services(state), channel_sink(on_event));
}

}  // namespace orvek::commands::knowledge
