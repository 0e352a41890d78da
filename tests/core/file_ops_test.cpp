#include "core/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;

TEST(WipeFile, OverwritesWithZerosBeforeDeleting) {
  test::TempDir dir;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8192}, std::size_t{20000}}) {
    const fs::path file = dir.path() / "snapshot.db";
    test::write_file(file, std::string(size, 'S'));
    // A second name for the same inode shows what the wipe left in the file's blocks.
    const fs::path witness = dir.path() / "witness";
    fs::create_hard_link(file, witness);
    ASSERT_TRUE(wipe_file(file).has_value()) << size;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(test::read_file(witness), std::string(size, '\0')) << size;
    fs::remove(witness);
  }
}

TEST(WipeFile, NothingThereIsSuccess) {
  test::TempDir dir;
  EXPECT_TRUE(wipe_file(dir.path() / "absent").has_value());
  EXPECT_TRUE(wipe_file(dir.path() / "absent" / "deeper").has_value());
}

TEST(WipeFile, ALinkIsRemovedAndItsTargetLeftIntact) {
  test::TempDir dir;
  const fs::path target = dir.path() / "precious";
  test::write_file(target, "keep me");
  const fs::path link = dir.path() / "orvek-snapshot.db";
  fs::create_symlink(target, link);
  ASSERT_TRUE(wipe_file(link).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(test::read_file(target), "keep me");

  const fs::path dangling = dir.path() / "dangling";
  fs::create_symlink(dir.path() / "nowhere", dangling);
  ASSERT_TRUE(wipe_file(dangling).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dangling)));
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(WipeFile, AFifoIsRemovedWithoutWaitingForAReader) {
  test::TempDir dir;
  const fs::path fifo = dir.path() / "old.db.restore";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto wiping = std::async(std::launch::async, [&] { return wipe_file(fifo).has_value(); });
  if (wiping.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Let the stuck call go so the test can end, then fail.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    wiping.wait();
    if (reader >= 0) ::close(reader);
    FAIL() << "wipe_file blocked on a FIFO";
  }
  EXPECT_TRUE(wiping.get());
  EXPECT_FALSE(fs::exists(fs::symlink_status(fifo)));
}

TEST(UndoRenames, LastMoveFirstAndFailuresSkipped) {
  test::TempDir dir;
  const fs::path& d = dir.path();
  // a -> b, then b -> c: only undoing in reverse order brings the file back to a.
  test::write_file(d / "a", "first");
  fs::rename(d / "a", d / "b");
  fs::rename(d / "b", d / "c");
  // A move whose destination is gone in between must not stop the others.
  test::write_file(d / "x", "second");
  fs::rename(d / "x", d / "y");
  const MoveList moves = {{d / "x", d / "y"}, {d / "a", d / "b"}, {d / "gone", d / "vanished"}, {d / "b", d / "c"}};
  undo_renames(moves);
  EXPECT_EQ(test::read_file(d / "a"), "first");
  EXPECT_EQ(test::read_file(d / "x"), "second");
  EXPECT_FALSE(fs::exists(d / "b"));
  EXPECT_FALSE(fs::exists(d / "c"));
  EXPECT_FALSE(fs::exists(d / "y"));
}

}  // namespace
}  // namespace orvek
