#include "rag/extract.hpp"

#include <algorithm>
#include <string>

#include "core/text.hpp"
#include "rag/extract_errors.hpp"
#include "rag/plain_text.hpp"
#include "rag/supported_extensions.hpp"

namespace orvek::rag {

namespace {

Result<std::vector<PageText>> one_unit(Result<std::string> text) {
  if (!text) {
    return Unexpected(std::move(text.error()));
  }
  return std::vector<PageText>{PageText{std::nullopt, std::move(*text)}};
}

}  // namespace

Result<std::vector<PageText>> extract_page_texts(const std::filesystem::path& path, const ExtractOptions& options) {
  const std::string extension = lowercase_extension(path);
  if (extension == "pdf") {
    return read_pdf_pages(path, options.pdf_reader);
  }
  if (extension == "docx") {
    return one_unit(read_docx_text(path, options.docx_member_limit));
  }
  if (!extension.empty() && std::ranges::find(SUPPORTED_EXTENSIONS, extension) != SUPPORTED_EXTENSIONS.end()) {
    return one_unit(read_plain_text(path));
  }
  return Unexpected(coded_error(kUnsupportedFile, lossy_utf8(path.native())));
}

Result<std::vector<ExtractedChunk>> extract_document_text(const std::filesystem::path& path,
                                                          const ExtractOptions& options) {
  auto pages = extract_page_texts(path, options);
  if (!pages) {
    return Unexpected(std::move(pages.error()));
  }
  for (PageText& page : *pages) {
    page.text = nfkd(page.text);
  }
  std::vector<ExtractedChunk> chunks = index_chunks(chunk_page_texts(*pages));
  if (chunks.empty()) {
    return Unexpected(coded_error(kNoText, std::string(kFileHasNoText)));
  }
  return chunks;
}

}  // namespace orvek::rag
