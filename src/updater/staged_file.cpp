/*
 * The lock taken at creation tells a live staged file from an abandoned one:
 * remove_stale_staged_files deletes only files whose lock it can take. A move hands over both the
 * descriptor and the path and leaves the source's path empty, so the source's destructor deletes
 * nothing.
 */
#include "updater/staged_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace orvek::updater {

std::expected<StagedFile, std::string> StagedFile::create(const std::filesystem::path& directory) {
  // mkostemp rewrites the trailing six X's in place, so it needs a writable, terminated buffer;
  // the final name is read back from it.
  std::string name = (directory / kStagedPrefix).string() + "XXXXXX";
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  // mkostemp opens with O_CREAT | O_EXCL and mode 0600.
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) {
    return std::unexpected("cannot create the update file in " + directory.string() + ": " + std::strerror(errno));
  }
  std::filesystem::path path(pattern.data());
  // A file that cannot be locked is unlinked, so no unlocked staged file is left behind.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return std::unexpected("cannot lock the update file: " + std::string(std::strerror(error)));
  }
  return StagedFile(std::move(fd), std::move(path));
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::move(other.fd_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  // Unlinked while still locked, so a start-up clean-up never sees it half-written.
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  fd_.reset();
}

void remove_stale_staged_files(const std::filesystem::path& directory) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path path = it->path();
    if (!path.filename().string().starts_with(kStagedPrefix)) continue;
    // O_NOFOLLOW makes a symbolic link with the prefix fail to open, and O_NONBLOCK keeps a FIFO
    // from blocking.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    // This pass holds the lock until the descriptor closes at the end of the iteration, across the
    // unlink.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a running program is downloading into it
    ::unlink(path.c_str());
  }
}

}  // namespace orvek::updater
