// A backup's work directory in the shared temporary directory against the start-up
// clean-up of another instance running at the same moment: the clean-up must never take
// a directory that a backup has just made, nor leave the backup holding one that is gone.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/stale_staging_cleanup.hpp"
#include "db/backup/staging_directory.hpp"
#include "support/temp_dir.hpp"

namespace orvek::db::backup {
namespace {

namespace fs = std::filesystem;

TEST(StagingDirectoryRace, AConcurrentStartUpCleanUpNeverTakesANewWorkDirectory) {
  test::TempDir dir;
  const fs::path temp = dir.path() / "tmp";
  fs::create_directories(temp);
  ProfileLayout layout{};
  layout.root_dir = dir.path() / "other-profile";
  layout.cache_dir = layout.root_dir / "caches";

  std::atomic<bool> stop{false};
  std::thread other_start([&] {
    while (!stop.load()) {
      clean_stale_staging(layout, temp);
    }
  });
  int refused = 0;
  int vanished = 0;
  std::string first_failure;
  for (int i = 0; i < 1000; ++i) {
    const fs::path work = staging_directory_name(temp, kBackupStagingPrefix);
    auto staging = StagingDirectory::create(work);
    if (!staging) {
      ++refused;
      first_failure = first_failure.empty() ? staging.error() : first_failure;
      continue;
    }
    // What the snapshot export does first inside it.
    const int fd = ::open((work / "orvek-snapshot.db").c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      ++vanished;
    } else {
      ::close(fd);
    }
    staging->remove();
  }
  stop.store(true);
  other_start.join();
  EXPECT_EQ(refused, 0) << first_failure;
  EXPECT_EQ(vanished, 0);
  EXPECT_TRUE(fs::is_empty(temp));
}

}  // namespace
}  // namespace orvek::db::backup
