#include "core/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace orvek {

Result<UniqueFd> open_regular_file(const std::filesystem::path& path) {
  // Without blocking, so that opening a named pipe with no writer returns at once.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return Unexpected(io_error_from_errno(errno));
  struct stat info{};
  if (::fstat(file.get(), &info) != 0) return Unexpected(io_error_from_errno(errno));
  if (!S_ISREG(info.st_mode)) return Unexpected(io_error_from_errno(EINVAL, std::string(kNotRegularFile)));
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Unexpected(io_error_from_errno(errno));
  }
  return file;
}

}  // namespace orvek
