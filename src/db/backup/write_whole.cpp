/*
 * Loops on write until every byte is out: each pass starts at the first unwritten byte, EINTR
 * retries the same write, and any other failure returns the system's text.
 */
#include "db/backup/write_whole.hpp"

#include <unistd.h>

#include <cerrno>

#include "db/backup/staging_directory.hpp"

namespace orvek::db::backup {

std::expected<void, std::string> write_whole(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(os_error_text(errno));
    }
    done += static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace orvek::db::backup
