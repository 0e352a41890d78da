// The chunks the embedding model gave no usable vector during this run of the program. A
// pass takes them only after every other pending chunk, so that one text the model cannot
// embed does not cost each later pass a batch sent again one text at a time before the
// rest of the library is done. Kept in memory alone: after a restart such a chunk is met
// at its place once more and noted again, and a noted id whose chunk has gone only puts
// off a later chunk given the same id, never leaves it out.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <vector>

namespace orvek::rag {

class SkippedChunks {
 public:
  std::vector<std::int64_t> ids() const;
  // Notes `skipped` and forgets `embedded`.
  void update(std::span<const std::int64_t> skipped, std::span<const std::int64_t> embedded);

 private:
  mutable std::mutex mutex_;
  std::set<std::int64_t> ids_;
};

}  // namespace orvek::rag
