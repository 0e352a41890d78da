/*
 * Turns one file into chunks. extract_page_texts checks the lowercase extension against the
 * supported list, hands the file to the PDF, DOCX or plain-text reader, and caps the total bytes.
 * extract_document_text then decomposes each page to NFKD within what the limit still allows, and
 * chunks and indexes the result.
 */
#include "rag/extract.hpp"

#include <algorithm>
#include <string>

#include "core/text.hpp"
#include "rag/extract_errors.hpp"
#include "rag/plain_text.hpp"
#include "rag/supported_extensions.hpp"

namespace orvek::rag {

namespace {

// DOCX and plain text have no pages, so their whole text becomes one unit with no page.
Result<std::vector<PageText>> one_unit(Result<std::string> text) {
  if (!text) {
    return Unexpected(std::move(text.error()));
  }
  return std::vector<PageText>{PageText{std::nullopt, std::move(*text)}};
}

Result<std::vector<PageText>> read_by_format(const std::filesystem::path& path, const std::string& extension,
                                             const ExtractOptions& options) {
  if (extension == "pdf") {
    return read_pdf_pages(path, options.pdf_reader, options.text_limit);
  }
  if (extension == "docx") {
    return one_unit(read_docx_text(path, options.docx_member_limit));
  }
  // Every supported extension other than pdf and docx is read as plain text.
  return one_unit(read_plain_text(path, options.text_limit));
}

}  // namespace

Result<std::vector<PageText>> extract_page_texts(const std::filesystem::path& path, const ExtractOptions& options) {
  const std::string extension = lowercase_extension(path);
  // An empty extension is refused before the list is searched.
  if (extension.empty() || std::ranges::find(SUPPORTED_EXTENSIONS, extension) == SUPPORTED_EXTENSIONS.end()) {
    return Unexpected(coded_error(kUnsupportedFile, lossy_utf8(path.native())));
  }
  auto pages = read_by_format(path, extension, options);
  if (!pages) {
    return Unexpected(std::move(pages.error()));
  }
  // The PDF and plain-text readers stop at the limit themselves; a DOCX member has a cap
  // of its own, which may be the greater.
  std::size_t total = 0;
  for (const PageText& page : *pages) {
    total += page.text.size();
  }
  // The bytes of all units are summed, so a DOCX whose member passes its own cap but gives more
  // text than text_limit is refused here.
  if (total > options.text_limit) {
    return Unexpected(text_too_large(options.text_limit));
  }
  return pages;
}

Result<std::vector<ExtractedChunk>> extract_document_text(const std::filesystem::path& path,
                                                          const ExtractOptions& options) {
  auto pages = extract_page_texts(path, options);
  if (!pages) {
    return Unexpected(std::move(pages.error()));
  }
  std::size_t total = 0;
  for (PageText& page : *pages) {
    // Each page may use only what the earlier pages left. With a limit of 100 and pages that
    // decompose to 60 and 50 bytes, the second page is allowed 40 and the file fails as
    // text_too_large. The running total never exceeds the limit, so the subtraction does not wrap.
    auto decomposed = nfkd_within(page.text, options.text_limit - total);
    if (!decomposed) {
      return Unexpected(text_too_large(options.text_limit));
    }
    total += decomposed->size();
    page.text = std::move(*decomposed);
  }
  std::vector<ExtractedChunk> chunks = index_chunks(chunk_page_texts(*pages));
  // Text that yields no chunks is reported as no_text, not as an empty success.
  if (chunks.empty()) {
    return Unexpected(coded_error(kNoText, std::string(kFileHasNoText)));
  }
  return chunks;
}

}  // namespace orvek::rag
