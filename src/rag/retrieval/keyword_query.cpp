#include "rag/retrieval/keyword_query.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "rag/index_normalise.hpp"

namespace orvek::rag {

std::string keyword_query(std::string_view question) {
  std::string query;
  for (std::string& token : normalize_arabic_for_index(question)) {
    if (count_chars(token) < 2 || std::ranges::find(RETRIEVAL_STOP_WORDS, token) != RETRIEVAL_STOP_WORDS.end()) {
      continue;
    }
    std::erase(token, '"');  // index tokens never hold one; the phrase must stay closed
    if (!query.empty()) query += " OR ";
    query += '"' + token + "\"*";
  }
  return query;
}

}  // namespace orvek::rag
