#include "core/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace orvek {

Result<UniqueFd> open_regular_file(const std::filesystem::path& path) {
  // O_PATH names the file without opening it: no driver's open runs (/dev/ptmx would make
  // a pseudo-terminal, a watchdog would arm) and a named pipe does not wait for a writer.
  UniqueFd location(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!location.valid()) return Unexpected(io_error_from_errno(errno));
  struct stat info{};
  if (::fstat(location.get(), &info) != 0) return Unexpected(io_error_from_errno(errno));
  if (!S_ISREG(info.st_mode)) return Unexpected(io_error_from_errno(EINVAL, std::string(kNotRegularFile)));
  // The checked inode itself, opened for reading; the path may name another file by now.
  const std::string checked = "/proc/self/fd/" + std::to_string(location.get());
  UniqueFd file(::open(checked.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return Unexpected(io_error_from_errno(errno));
  return file;
}

}  // namespace orvek
