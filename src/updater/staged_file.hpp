// The file a package is downloaded into: ".orvekchat.update-XXXXXX" in the directory of the
// executable it will replace (so that installing is one rename), created exclusively with
// mode 0600 and held under an exclusive flock for as long as this handle lives. The file is
// deleted when the handle goes, unless it was installed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/unique_fd.hpp"

namespace orvek::updater {

inline constexpr std::string_view kStagedPrefix = ".orvekchat.update-";

class StagedFile {
 public:
  // Fails with a text when the directory is not writable.
  static std::expected<StagedFile, std::string> create(const std::filesystem::path& directory);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  // The file now lives under another name: it is no longer deleted.
  void mark_installed() { path_.clear(); }

 private:
  StagedFile(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  void discard();

  UniqueFd fd_;
  std::filesystem::path path_;  // empty once installed or moved from
};

// Deletes the staged files in `directory` that no running program holds locked: what a
// crash or a power cut left behind. Failures are ignored.
void remove_stale_staged_files(const std::filesystem::path& directory);

}  // namespace orvek::updater
