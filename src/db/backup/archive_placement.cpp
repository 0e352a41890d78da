#include "db/backup/archive_placement.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "core/directory_entries.hpp"
#include "core/file_ops.hpp"
#include "core/hex.hpp"
#include "core/unique_fd.hpp"
#include "db/backup/backup_texts.hpp"
#include "db/backup/staging_directory.hpp"
#include "db/backup/write_whole.hpp"

namespace orvek::db::backup {

namespace {

namespace fs = std::filesystem;
using Failure = std::unexpected<std::string>;

constexpr std::size_t kRandomBytes = 16;
// A cleaner of another instance may take a new partial file away before it is locked.
constexpr int kPartialAttempts = 3;

fs::path directory_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The name in the directory still leads to the open file: nobody unlinked or replaced it.
bool still_named(int directory_fd, const std::string& name, int fd) {
  struct stat named {};
  struct stat opened {};
  return ::fstatat(directory_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// False only when another holder has the lock. Some network and user-space file systems
// offer no locks at all: there a partial file is written, and cleaned, without one.
bool lock_unless_held(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return true;
  }
  return true;
}

std::expected<std::string, std::string> new_partial_name() {
  std::array<unsigned char, kRandomBytes> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return Failure(std::string(kBackupFailed));
  }
  return std::string(kBesidePartialPrefix) + hex_text(random) + std::string(kBesidePartialSuffix);
}

// A new partial file in the directory, created and locked under its final name.
std::expected<std::pair<std::string, UniqueFd>, std::string> create_partial(int directory_fd) {
  for (int attempt = 0; attempt < kPartialAttempts; ++attempt) {
    auto name = new_partial_name();
    if (!name) return Failure(std::move(name.error()));
    // The archive holds the user's conversations; sealed or not, it is theirs alone.
    UniqueFd fd(::openat(directory_fd, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return Failure(os_error_text(errno));
    }
    if (lock_unless_held(fd.get()) && still_named(directory_fd, *name, fd.get())) {
      return std::pair{std::move(*name), std::move(fd)};
    }
  }
  return Failure(os_error_text(EAGAIN));
}

std::expected<void, std::string> write_beside(std::string_view archive, const fs::path& path) {
  UniqueFd directory(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return Failure(os_error_text(errno));
  auto partial = create_partial(directory.get());
  if (!partial) return Failure(std::move(partial.error()));
  auto& [name, fd] = *partial;
  std::expected<void, std::string> placed = write_whole(fd.get(), archive);
  if (placed) {
    if (auto synced = sync_file(fd.get()); !synced) placed = Failure(error_reason(synced.error()));
  }
  if (placed && ::renameat(directory.get(), name.c_str(), AT_FDCWD, path.c_str()) != 0) {
    placed = Failure(os_error_text(errno));
  }
  if (!placed) {
    ::unlinkat(directory.get(), name.c_str(), 0);
    return placed;
  }
  // The rename is on disk once the directory is; some file systems cannot flush a
  // directory, and the archive is in place either way.
  static_cast<void>(sync_file(directory.get()));
  return {};
}

}  // namespace

bool is_beside_partial_name(std::string_view name) {
  if (!name.starts_with(kBesidePartialPrefix) || !name.ends_with(kBesidePartialSuffix)) return false;
  name.remove_prefix(kBesidePartialPrefix.size());
  name.remove_suffix(kBesidePartialSuffix.size());
  if (name.size() != 2 * kRandomBytes) return false;
  for (const char c : name) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

void remove_abandoned_partials(const fs::path& directory) {
  UniqueFd directory_fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory_fd.valid()) return;
  for (const fs::path& entry : list_directory_entries(directory)) {
    const std::string name = entry.filename().native();
    if (!is_beside_partial_name(name)) continue;
    // Not following a link, and not blocking on a pipe that someone named so.
    UniqueFd fd(::openat(directory_fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
      continue;
    }
    // A backup still writing it holds the lock; one that ended, however, holds nothing.
    if (!lock_unless_held(fd.get()) || !still_named(directory_fd.get(), name, fd.get())) continue;
    ::unlinkat(directory_fd.get(), name.c_str(), 0);
  }
}

std::expected<void, std::string> place_archive(const fs::path& written, std::string_view archive,
                                               const fs::path& path) {
  remove_abandoned_partials(directory_of(path));
  if (::rename(written.c_str(), path.c_str()) == 0) {
    static_cast<void>(sync_path(directory_of(path)));
    return {};
  }
  return write_beside(archive, path);
}

}  // namespace orvek::db::backup
