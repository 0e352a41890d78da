/*
 * A set of chunk ids guarded by one mutex. ids returns a sorted copy, and update erases after
 * inserting, so an id in both spans ends up forgotten.
 */
#include "rag/embedding/skipped_chunks.hpp"

namespace orvek::rag {

std::vector<std::int64_t> SkippedChunks::ids() const {
  std::lock_guard hold(mutex_);
  return {ids_.begin(), ids_.end()};
}

void SkippedChunks::update(std::span<const std::int64_t> skipped, std::span<const std::int64_t> embedded) {
  std::lock_guard hold(mutex_);
  ids_.insert(skipped.begin(), skipped.end());
  for (const std::int64_t id : embedded) ids_.erase(id);
}

}  // namespace orvek::rag
