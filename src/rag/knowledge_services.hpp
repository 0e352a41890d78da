// The parts of the application state that the knowledge library's work uses: the
// database slot, the model catalogue, the local engine (model directories, memory level,
// activity counters, engine processes), the provider registry and the chunks the
// embedding model could not embed. Every member refers into the application state, which
// outlives the work.
#pragma once

#include "db/database_slot.hpp"
#include "models/catalog/store.hpp"
#include "models/engine/local_engine.hpp"
#include "providers/provider.hpp"
#include "rag/embedding/skipped_chunks.hpp"

namespace orvek::rag {

struct KnowledgeServices {
  db::DatabaseSlot& database;
  models::CatalogSlot& catalog;
  models::LocalEngine& engine;
  const providers::ProviderRegistry& providers;
  SkippedChunks& skipped_chunks;
};

}  // namespace orvek::rag
