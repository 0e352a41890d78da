// The passages of a set of ready documents that best answer a question: a keyword search
// and a vector search, merged by reciprocal-rank fusion. Each side fails alone, with a
// warning (target orvekchat_lib::rag), and the other still counts; only the final load of
// the chosen chunks fails the call. The database lock is taken per statement, never
// across the embedding of the question.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/statement.hpp"
#include "rag/knowledge_services.hpp"

namespace orvek::rag {

// Each side ranks at most this many chunks.
inline constexpr std::int64_t kRetrievalSideLimit = 20;

struct RetrievedChunk {
  std::int64_t id = 0;
  std::string document_id;
  std::string document_name;
  std::optional<std::int64_t> page;  // the PDF page where the chunk begins
  std::string content;

  bool operator==(const RetrievedChunk&) const = default;
};

// A row of the final load (id, document_id, name, page, content).
RetrievedChunk retrieved_chunk_from_row(const db::Statement& row);

// At most `top_k` chunks in fused order; none at once, touching nothing, without ids.
// The question is embedded as given, after the model's query prefix; its keyword terms
// come from its index tokens. A chunk deleted before the final load is left out.
Result<std::vector<RetrievedChunk>> hybrid_retrieve(const KnowledgeServices& services, std::string_view question,
                                                    std::span<const std::string> document_ids, std::size_t top_k);

}  // namespace orvek::rag
