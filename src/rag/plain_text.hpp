// Text, Markdown, CSV and JSON files, all taken as plain text.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace orvek::rag {

// The file as UTF-8 (each invalid sequence replaced by U+FFFD) without its leading byte-order
// marks, however many. Failure: the system's read error.
Result<std::string> read_plain_text(const std::filesystem::path& path);

}  // namespace orvek::rag
