/*
 * Adapts knowledge events to a command's channel: each event is serialised and sent, and a failed
 * send is discarded; the sink holds the channel only by reference.
 */
#include "commands/knowledge/knowledge_channel.hpp"

namespace orvek::commands::knowledge {

void send_knowledge_event(const shell::Channel& channel, const rag::KnowledgeEvent& event) {
  static_cast<void>(channel.send(rag::serialize_knowledge_event(event)));
}

rag::KnowledgeEventSink channel_sink(const shell::Channel& channel) {
  return [&channel](const rag::KnowledgeEvent& event) { send_knowledge_event(channel, event); };
}

}  // namespace orvek::commands::knowledge
