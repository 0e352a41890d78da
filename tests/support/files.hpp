// Whole-file reads and writes for tests, as bytes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvek::test {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Replaces the file's bytes, creating its missing parent directories first. A file that
// cannot be written is left as it is, for the test's own checks to notice.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace orvek::test
