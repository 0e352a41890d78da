// A directory on another file system than the profile's, where renaming a file into place
// fails (EXDEV) as it does for a backup written to a USB stick or a network share.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace orvek::test {

inline constexpr const char* kNoSecondFileSystem =
    "no second file system to write to (tried /dev/shm, /tmp, /var/tmp): a rename into place cannot fail here";

inline dev_t device_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// A new directory on another file system than `here`, removed with the object; empty when
// the machine has just one file system to write to.
class DirectoryElsewhere {
 public:
  explicit DirectoryElsewhere(const std::filesystem::path& here) {
    for (const char* candidate : {"/dev/shm", "/tmp", "/var/tmp"}) {
      std::error_code ignored;
      if (!std::filesystem::is_directory(candidate, ignored) || device_of(candidate) == device_of(here)) continue;
      std::string pattern = std::string(candidate) + "/orvek-placement-XXXXXX";
      if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
        return;
      }
    }
  }
  ~DirectoryElsewhere() {
    std::error_code ignored;
    if (path_) std::filesystem::remove_all(*path_, ignored);
  }
  DirectoryElsewhere(const DirectoryElsewhere&) = delete;
  DirectoryElsewhere& operator=(const DirectoryElsewhere&) = delete;

  explicit operator bool() const { return path_.has_value(); }
  const std::filesystem::path& operator*() const { return *path_; }

 private:
  std::optional<std::filesystem::path> path_;
};

}  // namespace orvek::test
