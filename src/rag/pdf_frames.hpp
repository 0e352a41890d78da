// What the PDF reader program (pdf_reader/) writes on its standard output: frames of one
// kind byte, the payload's length as 32-bit little-endian and the payload. A good run is
// one page frame per page in page order (the page's text as UTF-8), then one end frame;
// a reported failure is one failure frame holding the whole failure text. Either way the
// reader then exits with 0. Shared by the reader and its caller; standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvek::rag {

enum class PdfFrameKind : char { page = 'P', end = 'E', failure = 'F' };

inline constexpr std::size_t kPdfFrameHeaderSize = 5;

// The failure texts' leads: the document cannot be parsed, a read failed, writing text failed.
inline constexpr std::string_view kPdfErrorLead = "PDF error: ";
inline constexpr std::string_view kPdfIoErrorLead = "IO error: ";
inline constexpr std::string_view kPdfFormatErrorLead = "Formating error: ";

inline std::string pdf_frame_header(PdfFrameKind kind, std::uint32_t payload_size) {
  std::string header(1, static_cast<char>(kind));
  for (int shift = 0; shift < 32; shift += 8) {
    header.push_back(static_cast<char>((payload_size >> shift) & 0xFF));
  }
  return header;
}

inline std::uint32_t pdf_frame_payload_size(std::string_view header) {
  std::uint32_t size = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    size |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[1 + i])) << (8 * i);
  }
  return size;
}

}  // namespace orvek::rag
