// The text of a DOCX file: its "word/document.xml" member walked with expat in raw-token
// mode, keeping run texts, paragraph ends, line breaks and tabs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvek::rag {

inline constexpr std::string_view kDocumentXmlMember = "word/document.xml";
// A few MB of archive can inflate to many GB; the member is refused beyond this.
inline constexpr std::size_t kDocumentXmlLimit = std::size_t{256} << 20;

// Failures: the file cannot be opened or is no regular file (open_regular_file), io; not a readable ZIP archive, no such member or a member
// that cannot be opened, parse_failed with libzip's text; a member that cannot be read, io;
// a member over the limit, parse_failed "word/document.xml is larger than N MiB"; a member
// that is not UTF-8, io EILSEQ; malformed XML, as document_xml_text (document_xml.hpp).
Result<std::string> read_docx_text(const std::filesystem::path& path, std::size_t member_limit = kDocumentXmlLimit);

// The same from an open descriptor, which it takes over.
Result<std::string> read_docx_text_from_fd(int fd, std::size_t member_limit = kDocumentXmlLimit);

}  // namespace orvek::rag
