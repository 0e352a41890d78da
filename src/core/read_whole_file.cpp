#include "core/read_whole_file.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/regular_file.hpp"

namespace orvek {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  auto file = open_regular_file(path);
  if (!file) return Unexpected(std::move(file.error()));
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(file->get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Unexpected(io_error_from_errno(errno));
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace orvek
