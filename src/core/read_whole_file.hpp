// Reads a file's bytes in one go. Unlike a stream read, a path that names a directory or
// fails half-way is an error value, never an exception.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace orvek {

// The bytes of the regular file at `path` (open_regular_file: anything else is refused).
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The same, but no more than its first `max_bytes` bytes.
Result<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace orvek
