#include "models/downloads/import_copy.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/file_ops.hpp"
#include "core/ids.hpp"
#include "core/regular_file.hpp"
#include "core/unique_fd.hpp"

namespace orvek::models {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingPrefix = ".import-";
constexpr std::string_view kStagingSuffix = ".tmp";
constexpr std::size_t kCopyBuffer = 1 << 20;

Unexpected errno_error() { return Unexpected(io_error_from_errno(errno)); }

bool same_file(int fd, const fs::path& path) {
  struct stat open_info{};
  struct stat named_info{};
  return ::fstat(fd, &open_info) == 0 && ::lstat(path.c_str(), &named_info) == 0 &&
         open_info.st_dev == named_info.st_dev && open_info.st_ino == named_info.st_ino;
}

// A new temporary file in `dir`, locked for as long as it is open so that a sweep by
// another import leaves it alone. A sweep may take the name between the creation and the
// lock; the file is then made again under a new name.
Result<std::pair<UniqueFd, fs::path>> create_staging_file(const fs::path& dir) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    fs::path path = dir / (std::string(kStagingPrefix) + new_id() + std::string(kStagingSuffix));
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return errno_error();
    if (::flock(file.get(), LOCK_EX) != 0) {
      auto failure = errno_error();
      ::unlink(path.c_str());
      return failure;
    }
    if (same_file(file.get(), path)) return std::pair{std::move(file), std::move(path)};
  }
  return Unexpected(io_error_from_errno(EAGAIN));
}

Status copy_bytes(int from, int to) {
  // copy_file_range lets the file system share or copy blocks without a trip through
  // user space; where it cannot serve, a plain read and write loop does.
  for (;;) {
    const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, kCopyBuffer * 64, 0);
    if (copied > 0) continue;
    if (copied == 0) return {};
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) break;
    return errno_error();
  }
  std::vector<char> buffer(kCopyBuffer);
  for (;;) {
    const ssize_t count = ::read(from, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    if (count == 0) return {};
    if (auto written = write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(count))); !written) {
      return written;
    }
  }
}

Status fill_staging_file(int source, int staging) {
  struct stat info{};
  if (::fstat(source, &info) != 0) return errno_error();
  if (auto copied = copy_bytes(source, staging); !copied) return copied;
  if (::fchmod(staging, info.st_mode & 07777) != 0) return errno_error();
  if (::fsync(staging) != 0) return errno_error();
  return {};
}

}  // namespace

bool is_import_staging_name(std::string_view name) {
  return name.size() > kStagingPrefix.size() + kStagingSuffix.size() && name.starts_with(kStagingPrefix) &&
         name.ends_with(kStagingSuffix);
}

Status copy_into_place(const fs::path& source, const fs::path& destination) {
  auto input = open_regular_file(source);
  if (!input) return Unexpected(std::move(input.error()));
  auto staging = create_staging_file(destination.parent_path());
  if (!staging) return Unexpected(std::move(staging.error()));
  auto& [file, path] = *staging;

  Status filled = fill_staging_file(input->get(), file.get());
  if (filled && ::rename(path.c_str(), destination.c_str()) != 0) filled = errno_error();
  if (!filled) {
    ::unlink(path.c_str());
    return filled;
  }
  // Makes the new name last; the copy is whole under either name, so a failure changes nothing.
  static_cast<void>(sync_path(destination.parent_path()));
  return filled;  // closing the staging file releases its lock
}

void sweep_stale_import_files(const fs::path& dir) {
  std::error_code failure;
  fs::directory_iterator entries(dir, failure);
  if (failure) return;
  for (; entries != fs::directory_iterator(); entries.increment(failure)) {
    if (failure) return;
    const fs::path& path = entries->path();
    if (!is_import_staging_name(path.filename().native())) continue;
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) continue;  // a link, or gone already
    struct stat info{};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a running import holds it
    if (same_file(file.get(), path)) ::unlink(path.c_str());
  }
}

}  // namespace orvek::models
