// Knowledge events onto a command's channel.
#pragma once

#include "rag/knowledge_event.hpp"
#include "shell/channel.hpp"

namespace orvek::commands::knowledge {

// Sends the event's JSON form; a page that has gone away is ignored.
void send_knowledge_event(const shell::Channel& channel, const rag::KnowledgeEvent& event);

// A sink sending to `channel`, which must outlive it.
rag::KnowledgeEventSink channel_sink(const shell::Channel& channel);

}  // namespace orvek::commands::knowledge
