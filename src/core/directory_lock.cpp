/*
 * Opens the directory itself and takes a non-blocking exclusive flock on that descriptor. The
 * object owns the descriptor, and the lock is given up when it is closed, on move-assignment or on
 * destruction.
 */
#include "core/directory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace orvek {

Result<DirectoryLock> DirectoryLock::try_acquire(const std::filesystem::path& directory) {
  // O_DIRECTORY and O_NOFOLLOW make the open fail for a non-directory or a symbolic link, before
  // any lock is tried.
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return Unexpected(io_error_from_errno(errno));
  }
  // Only an interrupted call is retried; a lock held elsewhere fails at once.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) {
      // errno is saved first because close may overwrite it.
      const int error_number = errno;
      ::close(fd);
      return Unexpected(io_error_from_errno(error_number));
    }
  }
  return DirectoryLock(fd);
}

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  if (this != &other) {
    // The descriptor held before the assignment is closed first, so its lock is released rather
    // than leaked.
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the only descriptor releases the lock
  }
}

}  // namespace orvek
