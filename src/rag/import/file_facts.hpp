// What an import records of a file before reading it: its name, its size and its media
// type. None of them fails; each has its stand-in for a file the system cannot describe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvek::rag {

// The path's final component; "file" when it has none ("", "/", ending in "..") or the
// component is not UTF-8.
std::string document_name(std::string_view path);

// st_size from stat(2), links followed; 0 when the call fails.
std::int64_t file_size_or_zero(const std::string& path);

// The media type for an extension as lowercase_extension gives it: "text/markdown",
// "application/pdf", "text/csv", the DOCX type, "application/json", else "text/plain".
std::string_view media_type(std::string_view extension);

}  // namespace orvek::rag
