// Codes and fixed texts of a failed extraction; the document keeps the display text.
#pragma once

#include <string_view>

namespace orvek::rag {

inline constexpr std::string_view kUnsupportedFile = "unsupported_file";
inline constexpr std::string_view kParseFailed = "parse_failed";
inline constexpr std::string_view kNoText = "no_text";

inline constexpr std::string_view kFileHasNoText = "file has no text";
inline constexpr std::string_view kPdfHasNoText = "PDF has no extractable text (scanned image?)";
inline constexpr std::string_view kPdfParserCrashed = "PDF parser crashed";
inline constexpr std::string_view kDocxMemberNotFound = "specified file not found in archive";

}  // namespace orvek::rag
