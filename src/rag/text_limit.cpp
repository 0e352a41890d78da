/*
 * Builds the parse-failed error for text over the cap, the cap shown in whole MiB (limit >> 20,
 * rounded down).
 */
#include "rag/text_limit.hpp"

#include <fmt/format.h>

#include "rag/extract_errors.hpp"

namespace orvek::rag {

CommandError text_too_large(std::size_t limit) {
  return coded_error(kParseFailed, fmt::format("the document's text is larger than {} MiB", limit >> 20));
}

}  // namespace orvek::rag
