// An exclusive advisory lock (flock) on a directory, held for the life of the object.
// Backup and restore hold one on their staging directory while they work; the start-up
// clean-up removes only staging directories it can lock, so it never pulls files from
// under another running instance.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace orvek {

class DirectoryLock {
 public:
  // Does not wait. Fails when another holder has the lock (EWOULDBLOCK), or when the path
  // is not a directory; a symbolic link is not followed.
  static Result<DirectoryLock> try_acquire(const std::filesystem::path& directory);

  DirectoryLock(DirectoryLock&& other) noexcept;
  DirectoryLock& operator=(DirectoryLock&& other) noexcept;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();

 private:
  explicit DirectoryLock(int fd) : fd_(fd) {}

  int fd_ = -1;
};

}  // namespace orvek
