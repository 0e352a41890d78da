// The walk over a DOCX body ("word/document.xml") that turns it into plain text. Expat
// runs without namespace processing and with a default handler in place of a
// character-data handler, so text and entity references arrive raw and apart.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvek::rag {

// The text of a document.xml body: text inside w:t as written, the five predefined
// references as their characters and any other reference as nothing, "\n\n" after each
// </w:p>, "\n" for <w:br/> and <w:cr/>, "\t" for <w:tab/>. Malformed XML: parse_failed
// with expat's text and " at line L, column C" (expat's numbers: lines from 1, columns
// from 0). No external entity is ever loaded.
Result<std::string> document_xml_text(std::string_view xml);

}  // namespace orvek::rag
