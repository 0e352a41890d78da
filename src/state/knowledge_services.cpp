#include "state/knowledge_services.hpp"

namespace orvek {

rag::KnowledgeServices knowledge_services(AppState& state) {
  return {.database = state.database,
          .catalog = state.catalog,
          .engine = state.local_provider->engine(),
          .providers = state.providers};
}

}  // namespace orvek
