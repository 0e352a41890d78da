// The private directory a backup or restore keeps its plaintext copies in: created fresh
// (never reused) with mode 0700, locked with an exclusive flock for as long as it is in
// use so that the start-up clean-up of another instance skips it, and removed with its
// contents (database files wiped first) when the owner lets go of it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/directory_lock.hpp"

namespace orvek::db::backup {

inline constexpr std::string_view kBackupStagingPrefix = "orvek-backup-";
inline constexpr std::string_view kRestoreStagingPrefix = "orvek-restore-";

// base / (prefix + Unix milliseconds + "-" + 8 lower-case hex digits of a secure random
// number). Nothing is created.
std::filesystem::path staging_directory_name(const std::filesystem::path& base, std::string_view prefix);

// A system error number as its text, without any prefix.
std::string os_error_text(int error_number);

class StagingDirectory {
 public:
  // Creates the missing ancestors (0700), then the directory itself with
  // mkdir under a hidden name ("." before the last component), locks it and renames it to
  // the path without replacing anything: both fail when anything exists at their name
  // (EEXIST), so nobody else's directory or link is ever used, and the directory never
  // appears under its own name unlocked. Failures are the operating system's text.
  static std::expected<StagingDirectory, std::string> create(const std::filesystem::path& path);

  StagingDirectory(StagingDirectory&& other) noexcept : path_(std::move(other.path_)), lock_(std::move(other.lock_)) {
    other.lock_.reset();
  }
  StagingDirectory& operator=(StagingDirectory&&) = delete;
  StagingDirectory(const StagingDirectory&) = delete;
  StagingDirectory& operator=(const StagingDirectory&) = delete;
  ~StagingDirectory() { remove(); }

  const std::filesystem::path& path() const { return path_; }

  // Wipes the database files inside, removes the tree and then lets go of the lock.
  // Errors are ignored. Idempotent.
  void remove();

 private:
  StagingDirectory(std::filesystem::path path, DirectoryLock lock) : path_(std::move(path)), lock_(std::move(lock)) {}

  std::filesystem::path path_;
  std::optional<DirectoryLock> lock_;
};

}  // namespace orvek::db::backup
