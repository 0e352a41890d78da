/*
 * Classifies the database path with one read of up to 16 bytes. Open failures other than a missing
 * file, and read failures, become I/O errors. Only an exact match of all 16 header bytes counts as
 * plaintext.
 */
#include "db/database_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/paths.hpp"

namespace orvek::db {

namespace {

constexpr char kSqliteHeader[16] = "SQLite format 3";  // 15 characters and the zero byte

}  // namespace

Result<DatabaseFileState> probe_database_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      return DatabaseFileState::kAbsent;
    }
    return std::unexpected(io_error_from_errno(errno, "could not open the database file " + path_display(path)));
  }
  char header[sizeof kSqliteHeader];
  ssize_t got = 0;
  do {
    got = ::read(fd, header, sizeof header);
  } while (got < 0 && errno == EINTR);
  // errno is saved before close, because close may overwrite it.
  const int read_errno = errno;
  ::close(fd);
  if (got < 0) {
    return std::unexpected(io_error_from_errno(read_errno, "could not read the database file " + path_display(path)));
  }
  if (got == 0) {
    return DatabaseFileState::kAbsent;
  }
  if (got == static_cast<ssize_t>(sizeof header) && std::memcmp(header, kSqliteHeader, sizeof header) == 0) {
    return DatabaseFileState::kPlaintext;
  }
  // A non-empty file without the full header lands here, e.g. a 9-byte file.
  return DatabaseFileState::kEncrypted;
}

}  // namespace orvek::db
