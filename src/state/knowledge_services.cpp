/*
 * Bundles references to the shared database, catalogue, engine, providers and skipped chunks for
 * the knowledge library.
 */
#include "state/knowledge_services.hpp"

namespace orvek {

rag::KnowledgeServices knowledge_services(AppState& state) {
  return {.database = state.database,
          .catalog = state.catalog,
          .engine = state.local_provider->engine(),
          .providers = state.providers,
          .skipped_chunks = state.skipped_chunks};
}

}  // namespace orvek
