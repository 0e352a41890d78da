// The cap on the text of one imported file, whatever its kind. A small file can expand
// far beyond its size: a PDF drawing one content stream on each of its pages, a DOCX
// member that inflates, characters whose NFKD form is many characters long. The cap is
// the DOCX member's.
#pragma once

#include <cstddef>

#include "core/error.hpp"
#include "rag/docx_text.hpp"

namespace orvek::rag {

inline constexpr std::size_t kDocumentTextLimit = kDocumentXmlLimit;

// parse_failed "the document's text is larger than N MiB".
CommandError text_too_large(std::size_t limit);

}  // namespace orvek::rag
