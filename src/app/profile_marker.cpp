/*
 * Writes, reads and recognises the marker that records a profile's kind, with raw POSIX calls so
 * the open flags are explicit. Writing and matching build the same "profile":"<name>" text, so a
 * marker written for a kind always matches that kind.
 */
#include "app/profile_marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace orvek {

namespace {

CommandError system_message(int error_number) { return message_error(std::strerror(error_number)); }

}  // namespace

std::string profile_marker_content(ProfileKind kind) {
  // Doubled braces are fmt's escape for literal ones: a kind named test gives {"profile":"test"}
  // and a line feed.
  return fmt::format("{{\"profile\":\"{}\"}}\n", profile_kind_name(kind));
}

bool profile_marker_matches(std::string_view text, ProfileKind kind) {
  const std::string needle = fmt::format("\"profile\":\"{}\"", profile_kind_name(kind));
  // A substring search, not a JSON parse: other keys around it still match, but a space after the
  // colon does not.
  return text.find(needle) != std::string_view::npos;
}

bool marker_is_file(const std::filesystem::path& marker) {
  struct stat st {};
  return ::stat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::string> read_profile_marker(const std::filesystem::path& marker) {
  const int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Unexpected(system_message(errno));
  }
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      // errno is saved first because close can overwrite it.
      const int error_number = errno;
      ::close(fd);
      return Unexpected(system_message(error_number));
    }
    if (got == 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

Status write_profile_marker(const std::filesystem::path& marker, ProfileKind kind) {
  const std::string content = profile_marker_content(kind);
  // O_NOFOLLOW makes the open fail when the marker is a symbolic link; the 0600 mode applies only
  // when the file is created.
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return Unexpected(system_message(errno));
  }
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error_number = errno;
      ::close(fd);
      return Unexpected(system_message(error_number));
    }
    done += static_cast<std::size_t>(written);
  }
  if (::close(fd) != 0) {
    return Unexpected(system_message(errno));
  }
  return {};
}

}  // namespace orvek
