// One imported file to its chunks: the file's text by its format, NFKD, chunking and the
// index text. Blocking; reads only the one file and never logs. Every failure is a value
// the caller records on the document.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "core/error.hpp"
#include "rag/chunk.hpp"
#include "rag/docx_text.hpp"
#include "rag/pdf_text.hpp"
#include "rag/text_limit.hpp"

namespace orvek::rag {

struct ExtractOptions {
  PdfReader pdf_reader = default_pdf_reader();
  std::size_t docx_member_limit = kDocumentXmlLimit;
  // The most bytes of text the file may give, as read and again in NFKD.
  std::size_t text_limit = kDocumentTextLimit;
};

// The file's text units, its format chosen from lowercase_extension before the file is
// opened: PDF pages, or one unit without a page for DOCX and plain text. Failures:
// unsupported_file (the path as display text) for an extension outside
// SUPPORTED_EXTENSIONS; text_too_large past the text limit; else those of the format's reader.
Result<std::vector<PageText>> extract_page_texts(const std::filesystem::path& path,
                                                 const ExtractOptions& options = {});

// The file's chunks with their index text; no_text "file has no text" when there are none,
// text_too_large when the NFKD form passes the text limit.
Result<std::vector<ExtractedChunk>> extract_document_text(const std::filesystem::path& path,
                                                          const ExtractOptions& options = {});

}  // namespace orvek::rag
