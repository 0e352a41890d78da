// Reads a file's bytes in one go. Unlike a stream read, a path that names a directory or
// fails half-way is an error value, never an exception.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace orvek {

Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace orvek
