// The knowledge library's view of the application state.
#pragma once

#include "rag/knowledge_services.hpp"
#include "state/app_state.hpp"

namespace orvek {

// Refers into `state`, which must outlive it.
rag::KnowledgeServices knowledge_services(AppState& state);

}  // namespace orvek
