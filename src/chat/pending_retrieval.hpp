// Stand-in until hybrid retrieval lands: finds nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "state/app_state.hpp"

namespace orvek::rag {

// One chunk as retrieval hands it on. page is empty when the chunk carries no page number.
struct RetrievedChunk {
  std::int64_t id = 0;
  std::string document_id;
  std::string document_name;
  std::optional<std::int64_t> page;
  std::string content;
};

// Returns an empty list whatever the state, question, document ids or count.
inline Result<std::vector<RetrievedChunk>> hybrid_retrieve(AppState&, const std::string&,
                                                           const std::vector<std::string>&, std::size_t) {
  return std::vector<RetrievedChunk>{};
}

}  // namespace orvek::rag
