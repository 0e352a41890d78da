// The private place of one GPU engine installation: a directory made fresh with mkdtemp
// (mode 0700) inside the profile's caches, holding the downloaded archive and the
// directory it is unpacked into. Nobody else can replace what is checked there before it
// is copied, and releasing the guard removes it whatever the outcome.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace orvek::models {

inline constexpr std::string_view kInstallStagingPrefix = "orvek-engine-";

class InstallStaging {
 public:
  // Removes the staging directories that crashed installations left in `caches_dir`,
  // then creates a new one there (and `caches_dir` itself when missing).
  static Result<InstallStaging> create(const std::filesystem::path& caches_dir, std::string_view asset_name);

  InstallStaging(InstallStaging&& other) noexcept;
  InstallStaging& operator=(InstallStaging&&) = delete;
  InstallStaging(const InstallStaging&) = delete;
  InstallStaging& operator=(const InstallStaging&) = delete;
  ~InstallStaging();  // drop_install_staging

  const std::filesystem::path& directory() const { return directory_; }
  const std::filesystem::path& archive() const { return archive_; }
  const std::filesystem::path& staging() const { return staging_; }

 private:
  InstallStaging(std::filesystem::path directory, std::string_view asset_name);

  std::filesystem::path directory_;  // empty once moved from
  std::filesystem::path archive_;
  std::filesystem::path staging_;
};

}  // namespace orvek::models
