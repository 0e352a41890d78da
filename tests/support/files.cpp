/*
 * Reads and writes whole files as raw bytes, with no newline translation.
 */
#include "support/files.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace orvek::test {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ignored;
  // A directory that cannot be created is ignored, and the failed open then makes the write do
  // nothing.
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace orvek::test
