#include "db/backup/staging_directory.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/file_ops.hpp"

namespace orvek::db::backup {

namespace fs = std::filesystem;

std::filesystem::path staging_directory_name(const fs::path& base, std::string_view prefix) {
  std::uint32_t random = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof random) != 1) {
    // The name only needs to be new; mkdir refuses an existing one anyway.
    random = static_cast<std::uint32_t>(now_millis());
  }
  return base / fmt::format("{}{}-{:08x}", prefix, now_millis(), random);
}

std::string os_error_text(int error_number) { return std::error_code(error_number, std::system_category()).message(); }

std::expected<StagingDirectory, std::string> StagingDirectory::create(const fs::path& path) {
  if (path.has_parent_path()) {
    if (auto created = create_private_directories(path.parent_path()); !created) {
      return std::unexpected(error_reason(created.error()));
    }
  }
  std::error_code ec;
  // Made and locked under a hidden name that the start-up clean-up does not look at, and
  // only then moved to its own name: a directory that is visible there but not yet locked
  // could be removed by another instance's clean-up in between, leaving this one holding a
  // lock on a directory that no longer exists.
  const fs::path hidden = path.parent_path() / ("." + path.filename().native());
  if (::mkdir(hidden.c_str(), 0700) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  const auto fail = [&](int error_number) {
    fs::remove(hidden, ec);
    return std::unexpected(os_error_text(error_number));
  };
  // The umask may have taken bits away; the owner needs all three, nobody else any.
  if (::chmod(hidden.c_str(), 0700) != 0) {
    return fail(errno);
  }
  auto lock = DirectoryLock::try_acquire(hidden);
  if (!lock) {
    fs::remove(hidden, ec);
    return std::unexpected(error_display(lock.error()));
  }
  if (::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    return fail(errno);
  }
  return StagingDirectory(path, std::move(*lock));
}

void StagingDirectory::remove() {
  if (!lock_) {
    return;
  }
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    if (it->is_regular_file(status_ec) && !it->is_symlink(status_ec)) {
      files.push_back(it->path());
    }
  }
  for (const fs::path& file : files) {
    (void)wipe_file(file);
  }
  fs::remove_all(path_, ec);
  lock_.reset();
}

}  // namespace orvek::db::backup
