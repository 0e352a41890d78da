// The pages of a PDF, read by the separate reader program orvekchat-pdf-text so that a
// crash, abort, runaway allocation or hang inside the PDF library never takes this
// process down: the open file is its standard input, its answer comes back as frames
// (pdf_frames.hpp), and anything but a clean answer in time is "PDF parser crashed".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "rag/chunk.hpp"
#include "rag/text_limit.hpp"

namespace orvek::rag {

inline constexpr std::string_view kPdfReaderProgram = "orvekchat-pdf-text";

// The largest PDF read, which the reader holds whole: the order of the cap on a
// document's text, with room for the fonts and pictures a PDF carries beside it.
inline constexpr std::uint64_t kPdfSizeLimit = std::uint64_t{1} << 30;
inline constexpr std::string_view kPdfTooLarge = "the PDF file is larger than 1 GiB";

struct PdfReader {
  std::filesystem::path program;
  // A reader still running after this is killed and counted as crashed.
  std::chrono::milliseconds time_limit = std::chrono::minutes(10);
};

// The reader beside the running executable, as the build places it.
PdfReader default_pdf_reader();

// The non-blank pages, numbered from 1 in the file's order (blank pages still count), with
// the bidi controls U+202A-U+202E and U+2066-U+2069 removed and nothing else changed.
// Failures: the file cannot be opened or is no regular file (open_regular_file), or the
// reader cannot be started, io (the latter with the context "orvekchat-pdf-text");
// kPdfTooLarge, parse_failed, for a file above kPdfSizeLimit, before the reader starts;
// the reader's failure text, or "PDF parser crashed", parse_failed; pages whose texts add
// up to more than `text_limit` bytes, text_too_large (the reader is stopped there); no
// page with text, no_text.
Result<std::vector<PageText>> read_pdf_pages(const std::filesystem::path& path, const PdfReader& reader,
                                             std::size_t text_limit = kDocumentTextLimit);

}  // namespace orvek::rag
