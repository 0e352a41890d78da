/*
 * Checks that DirectoryLock::try_acquire grants a directory to one holder at a time, frees it when
 * that lock is destroyed, and refuses a path that is a symbolic link.
 */
#include "core/directory_lock.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;

TEST(DirectoryLock, IsExclusiveUntilReleasedAndRefusesLinks) {
  test::TempDir temp;
  const fs::path dir = temp.path() / "staging";
  fs::create_directory(dir);
  {
    auto first = DirectoryLock::try_acquire(dir);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(DirectoryLock::try_acquire(dir).has_value());
  }
  EXPECT_TRUE(DirectoryLock::try_acquire(dir).has_value());
  // The link points at a directory nobody holds, so the refusal comes from the path being a link,
  // not from another lock.
  fs::create_directory_symlink(dir, temp.path() / "link");
  EXPECT_FALSE(DirectoryLock::try_acquire(temp.path() / "link").has_value());
}

}  // namespace
}  // namespace orvek
