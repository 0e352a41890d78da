/*
 * Reads a regular file's bytes, either all of them or a capped prefix. read_whole_file is
 * read_file_prefix with the largest size_t as its cap, so one loop serves both.
 */
#include "core/read_whole_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/regular_file.hpp"

namespace orvek {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  return read_file_prefix(path, std::numeric_limits<std::size_t>::max());
}

Result<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes) {
  auto file = open_regular_file(path);
  if (!file) return Unexpected(std::move(file.error()));
  std::string bytes;
  char buffer[16384];
  while (bytes.size() < max_bytes) {
    // A read never asks for more than the cap still allows: with max_bytes 10, a single read of 10
    // bytes ends the loop.
    const ssize_t got = ::read(file->get(), buffer, std::min(sizeof buffer, max_bytes - bytes.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Unexpected(io_error_from_errno(errno));
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace orvek
