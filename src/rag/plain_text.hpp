// Text, Markdown, CSV and JSON files, all taken as plain text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "rag/text_limit.hpp"

namespace orvek::rag {

// The file as UTF-8 (each invalid sequence replaced by U+FFFD) without its leading byte-order
// marks, however many. Failures: the system's read error, or no regular file, io; a file or
// text longer than `limit` bytes, text_too_large (no more of the file is read).
Result<std::string> read_plain_text(const std::filesystem::path& path, std::size_t limit = kDocumentTextLimit);

}  // namespace orvek::rag
