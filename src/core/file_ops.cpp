/*
 * Holds the shared file helpers. wipe_file checks the entry, zeroes it with write_zeros, flushes
 * it with sync_file and unlinks it. replace_file writes a temporary file with write_all, flushes
 * it, renames it over the target and flushes the directory with sync_path.
 * create_private_directories builds a path one component at a time. Each system call that can be
 * interrupted is retried on EINTR.
 */
#include "core/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/ids.hpp"

namespace orvek {

namespace {

// Zeros are written at most this many bytes a call: a 20000-byte file takes writes of 8192, 8192
// and 3616.
constexpr std::size_t kWipeBlock = 8192;

Status unlink_path(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) {
    return Unexpected(io_error_from_errno(errno));
  }
  return {};
}

Status write_zeros(int fd, off_t length) {
  // pwrite at offset `done` makes the descriptor's file position irrelevant. A short write only
  // advances `done`, and a length of 0 writes nothing.
  static const std::array<char, kWipeBlock> zeros{};
  off_t done = 0;
  while (done < length) {
    const auto chunk = static_cast<std::size_t>(std::min<off_t>(length - done, static_cast<off_t>(kWipeBlock)));
    const ssize_t written = ::pwrite(fd, zeros.data(), chunk, done);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Unexpected(io_error_from_errno(errno));
    }
    done += written;
  }
  return {};
}

}  // namespace

Status sync_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) {
      return Unexpected(io_error_from_errno(errno));
    }
  }
  return {};
}

Status wipe_file(const std::filesystem::path& path) {
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0) {
    // ENOENT or ENOTDIR means nothing is at the path. Any other lstat failure still attempts the
    // unlink and returns its result.
    if (errno == ENOENT || errno == ENOTDIR) {
      return {};
    }
    return unlink_path(path);
  }
  if (!S_ISREG(before.st_mode)) {
    return unlink_path(path);  // a link, FIFO, socket or device: never written, never waited on
  }
  // O_NONBLOCK keeps the open from waiting if a FIFO has replaced the file since the lstat.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A regular file that cannot be opened for writing is unlinked unwiped.
    return unlink_path(path);
  }
  struct stat opened {};
  // The entry may have been swapped between the lstat and the open.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev ||
      opened.st_ino != before.st_ino) {
    ::close(fd);
    return unlink_path(path);
  }
  // The length comes from the opened descriptor, not from the earlier lstat.
  Status written = write_zeros(fd, opened.st_size);
  if (written) {
    written = sync_file(fd);
  }
  ::close(fd);
  if (!written) {
    return written;
  }
  return unlink_path(path);
}

void undo_renames(const MoveList& moves) {
  for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
    std::error_code ignored;
    std::filesystem::rename(move->second, move->first, ignored);
  }
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status sync_path(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unexpected(io_error_from_errno(errno));
  Status synced = sync_file(fd);
  ::close(fd);
  return synced;
}

Status create_private_directories(const std::filesystem::path& path) {
  std::filesystem::path prefix;
  for (const auto& component : path) {
    prefix /= component;
    // Each prefix is created in turn: "/a/b" tries "/", "/a", then "/a/b", and "/" gives EEXIST.
    // An existing non-directory on the way makes a later mkdir fail, or the final check below
    // fail.
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;  // one already there is checked below
    return Unexpected(io_error_from_errno(errno));
  }
  std::error_code failure;
  if (!std::filesystem::is_directory(path, failure)) {
    // is_directory follows links. When it reports no error but the path is not a directory,
    // not_a_directory is returned.
    return Unexpected(io_error(failure ? failure : std::make_error_code(std::errc::not_a_directory)));
  }
  return {};
}

void make_directory_private(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // fchmod on the opened descriptor changes the directory that the O_NOFOLLOW open checked, not
  // whatever the path names later. Failures are ignored.
  static_cast<void>(::fchmod(fd, 0700));
  ::close(fd);
}

Status replace_file(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path directory = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  // A hidden temporary in the same directory, e.g. "conf/.settings.json.<id>.tmp", keeps the
  // rename on one filesystem. O_EXCL refuses a name that already exists.
  const std::filesystem::path temporary = directory / ("." + target.filename().string() + "." + new_id() + ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Unexpected(io_error_from_errno(errno));
  Status written = write_all(fd, bytes);
  if (written) written = sync_file(fd);
  // A close failure is reported only when the write and flush succeeded; otherwise their error is
  // kept.
  if (::close(fd) != 0 && written) written = Unexpected(io_error_from_errno(errno));
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = Unexpected(io_error_from_errno(errno));
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // A failing directory flush returns an error although the rename has already taken effect.
  return sync_path(directory);
}

}  // namespace orvek
