/*
 * Extracts plain text from a DOCX body by feeding it to expat and collecting the result in a Walk,
 * which the callbacks reach through the parser's user data. Start and end events for w:t switch on
 * and off whether raw default-handler bytes are kept, and CDATA events suppress those bytes. End
 * events of paragraph, break, carriage-return and tab elements append separators. The parser
 * pointer is stored in the Walk before parsing, because the end handler asks it how many bytes the
 * current event spans.
 */
#include "rag/document_xml.hpp"

#include <expat.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "rag/extract_errors.hpp"

namespace orvek::rag {

namespace {

struct Walk {
  XML_Parser parser = nullptr;
  std::string text;
  // Default-handler bytes that arrive while this is false are dropped.
  bool inside_text = false;
  bool inside_cdata = false;
};

Walk& walk_of(void* data) { return *static_cast<Walk*>(data); }

void on_start(void* data, const XML_Char* name, const XML_Char** /*attributes*/) {
  if (std::string_view(name) == "w:t") {
    walk_of(data).inside_text = true;
  }
}

// An empty-element tag reaches here as its own end event, one that spans no bytes.
void on_end(void* data, const XML_Char* name_text) {
  Walk& walk = walk_of(data);
  const std::string_view name(name_text);
  // For "<w:br/>" expat reports a start and then a zero-byte end, so this is true; a written
  // "</w:br>" spans bytes and adds nothing, and an empty "<w:p/>" adds no paragraph break.
  const bool empty_element = XML_GetCurrentByteCount(walk.parser) == 0;
  if (name == "w:t") {
    walk.inside_text = false;
  } else if (name == "w:p" && !empty_element) {
    walk.text += "\n\n";
  } else if (empty_element && (name == "w:br" || name == "w:cr")) {
    walk.text += '\n';
  } else if (empty_element && name == "w:tab") {
    walk.text += '\t';
  }
}

void on_cdata_start(void* data) { walk_of(data).inside_cdata = true; }
void on_cdata_end(void* data) { walk_of(data).inside_cdata = false; }

// Everything without a handler of its own arrives here raw: text, entity and character
// references, and markup such as comments and declarations.
void on_default(void* data, const XML_Char* bytes, int length) {
  Walk& walk = walk_of(data);
  if (!walk.inside_text || walk.inside_cdata || length <= 0) {
    return;
  }
  const std::string_view raw(bytes, static_cast<std::size_t>(length));
  // Markup such as comments and declarations starts with "<" and contributes no text.
  if (raw.front() == '<') {
    return;
  }
  if (raw.front() != '&') {
    walk.text += raw;
    return;
  }
  // Strips the "&" and ";", so "&amp;" gives "amp"; a character reference such as "&#65;" matches
  // none of the five names and adds nothing.
  const std::string_view reference = raw.substr(1, raw.size() - 2);
  if (reference == "lt") {
    walk.text += '<';
  } else if (reference == "gt") {
    walk.text += '>';
  } else if (reference == "amp") {
    walk.text += '&';
  } else if (reference == "quot") {
    walk.text += '"';
  } else if (reference == "apos") {
    walk.text += '\'';
  }
}

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

Result<std::string> document_xml_text(std::string_view xml) {
  // The member was checked to be UTF-8; a declaration naming another encoding is ignored.
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
  if (!parser) {
    // A null parser is reported with expat's out-of-memory text.
    return Unexpected(coded_error(kParseFailed, XML_ErrorString(XML_ERROR_NO_MEMORY)));
  }
  Walk walk;
  walk.parser = parser.get();
  XML_SetUserData(parser.get(), &walk);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCdataSectionHandler(parser.get(), on_cdata_start, on_cdata_end);
  XML_SetDefaultHandler(parser.get(), on_default);

  // 64 MiB per call keeps each length within int; only the last call is marked final. An empty
  // input still gets one final call of length 0, which expat reports as malformed.
  constexpr std::size_t kFeed = std::size_t{1} << 26;  // XML_Parse takes an int length
  std::size_t at = 0;
  do {
    const std::size_t length = std::min(kFeed, xml.size() - at);
    const bool last = at + length == xml.size();
    if (XML_Parse(parser.get(), xml.data() + at, static_cast<int>(length), last ? 1 : 0) != XML_STATUS_OK) {
      return Unexpected(coded_error(
          kParseFailed, fmt::format("{} at line {}, column {}", XML_ErrorString(XML_GetErrorCode(parser.get())),
                                    XML_GetCurrentLineNumber(parser.get()),
                                    XML_GetCurrentColumnNumber(parser.get()))));
    }
    at += length;
  } while (at < xml.size());
  return std::move(walk.text);
}

}  // namespace orvek::rag
