// The embedding pass: every chunk of a ready document without a vector gets one from the
// embedding model, sixteen at a time. It shares memory with chat through the memory level
// and the activity counters: at level 0 it does not start while a reply runs
// (embedding_deferred), and once it ends with nothing else running it stops the
// embedding engine again. The database lock is held only to read a batch and to store
// one, never across the embedding request.
#pragma once

#include <cstdint>

#include "core/error.hpp"
#include "rag/knowledge_event.hpp"
#include "rag/knowledge_services.hpp"

namespace orvek::rag {

// The number of chunks embedded; 0 at once when no embedding model is installed. Once it
// runs (not deferred), the pass claims the index for its model (embedding_index.hpp),
// which clears the vectors of another model. With a sink, "embedding" progress goes to it
// after each batch that stored vectors. Vectors stored before a failure stay. A chunk whose text the model
// gives no usable vector (embed_contents) is left without one and the pass goes on; it
// then ends with "bad embeddings response; chunks left without a vector: N" after all
// the others are done, and later passes take such a chunk last (SkippedChunks). The
// vectors of a batch must have the width of those already stored (the first batch
// stored decides when there are none; a first one of another width means the model
// behind the key changed, and the old vectors are cleared), or the pass fails with "bad
// embeddings response". When another pass claims the index for another model meanwhile,
// this one stores nothing more and ends.
Result<std::uint64_t> embed_pending_chunks(const KnowledgeServices& services, const KnowledgeEventSink& send = {});

}  // namespace orvek::rag
