/*
 * Exercises clean_stale_staging, which goes over a profile's cache directory, its root directory
 * and a temporary directory, removing what restore and backup staging left behind and keeping
 * every other entry. Each plaintext file gets a second hard link under witness. After the cleanup
 * unlinks the name, the test can still read the same inode and check that its bytes were
 * overwritten with zeros first. The fixture builds a fresh layout for every test. The tests cover
 * name matching, staging directories still held by a DirectoryLock, and a cache or root directory
 * that is a symbolic link.
 */
#include "app/stale_staging_cleanup.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/directory_lock.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;

// Uses symlink_status so that a link counts by itself: a link whose target is missing or elsewhere
// is present, and a removed link is absent even when its target survives.
bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

class StaleStagingCleanup : public ::testing::Test {
 protected:
  // The temporary directory is made canonical, so paths built from b_ carry no symbolic-link
  // components beyond the links the tests create themselves. The cache, tmp and witness
  // directories are created up front so each test can write into them directly.
  StaleStagingCleanup()
      : b_(fs::canonical(temp_.path())), layout_(make_profile_layout(b_ / "root", std::nullopt)), tmp_(b_ / "tmp") {
    fs::create_directories(layout_.cache_dir);
    fs::create_directories(tmp_);
    fs::create_directories(b_ / "witness");
  }

  // A plaintext file whose bytes stay observable through a second name after deletion.
  void plaintext(const fs::path& path, const std::string& witness) {
    test::write_file(path, "PLAINTEXT DATABASE PAGES");
    // The witness shares the inode, so it shows whatever the cleanup did to the bytes before it
    // unlinked the name.
    fs::create_hard_link(path, b_ / "witness" / witness);
  }
  void expect_zeroed(const std::string& witness) {
    // 24 is the length of the text written above (9 + 1 + 8 + 1 + 5 bytes), so this expects every
    // byte to have been zeroed in place, with the file left at its length.
    EXPECT_EQ(test::read_file(b_ / "witness" / witness), std::string(24, '\0')) << witness;
  }

  test::TempDir temp_;
  fs::path b_;
  ProfileLayout layout_;
  fs::path tmp_;
};

// One entry is set up for each naming case in caches, root and tmp. The two lists after the call
// say which entries must go and which must stay, and the witnesses check that each removed
// plaintext was zeroed.
TEST_F(StaleStagingCleanup, RemovesStagingLeftoversAndKeepsEverythingElse) {
  const fs::path caches = layout_.cache_dir;
  const fs::path root = layout_.root_dir;
  test::write_file(b_ / "outside" / "precious", "keep");

  plaintext(caches / "restore-1234" / "orvekchat.db", "restore-dir-db");
  test::write_file(caches / "restore-5678", "a file, not a staging directory");
  test::write_file(caches / "orvekchat.db.before-restore", "kept for recovery");
  fs::create_directories(caches / "restore-before-restore");
  test::write_file(caches / "x.db", "short name");
  plaintext(caches / "old.db.restore", "old-db-restore");
  plaintext(caches / "orvek-snapshot.db", "cache-snapshot");
  test::write_file(caches / "orvek-backup.partial", "archive");
  test::write_file(caches / "unrelated.bin", "stays");
  // Links are kept even when their names match a staging pattern, and the files behind them are
  // neither removed nor zeroed; the check on outside/precious at the end covers this.
  fs::create_directory_symlink(b_ / "outside", caches / "restore-x");
  fs::create_symlink(b_ / "outside" / "precious", caches / "link.db.restore");
  // The restore's own staging directories.
  plaintext(caches / "orvek-restore-1700000000000-0a1b2c3d" / "orvekchat.db", "orvek-restore-db");
  plaintext(caches / "orvek-restore-1700000000000-0a1b2c3d" / "orvekchat.db-wal", "orvek-restore-wal");
  plaintext(caches / "orvek-restore-1700000000000-0a1b2c3d" / "restored.sealed.db", "orvek-restore-sealed");
  // A development backup's own staging directory.
  plaintext(caches / "orvek-backup-1700000000000-0a1b2c3d" / "orvek-snapshot.db", "orvek-backup-snapshot");

  plaintext(root / "orvekchat.db.restore", "root-sealed");
  plaintext(root / "orvekchat.db.restore-wal", "root-sealed-wal");
  plaintext(root / "orvekchat.db.restore-journal", "root-sealed-journal");
  fs::create_symlink(b_ / "outside" / "precious", root / "orvekchat.db.restore-shm");
  // Only the -wal and -journal side files of the root's restore file are expected to go; a longer
  // suffix such as -old stays, and so does the -shm name because it is a link.
  test::write_file(root / "orvekchat.db.restore-old", "not a side file");
  test::write_file(root / "orvek-backup.partial", "archive");
  fs::create_symlink(b_ / "outside" / "precious", root / "orvek-snapshot.db");
  test::write_file(root / "orvekchat.db", "the database");

  // In tmp, the timestamped staging directories with lower-case hex suffixes are expected to go.
  // The link to outside, the one with a non-numeric suffix and the one with upper-case hex are
  // expected to stay.
  plaintext(tmp_ / "orvek-backup-1700000000000-deadbeef" / "orvek-snapshot.db", "tmp-backup-snapshot");
  test::write_file(tmp_ / "orvek-backup-1700000000000-deadbeef" / "orvek-backup.partial", "archive");
  plaintext(tmp_ / "orvek-restore-1700000000001-00c0ffee" / "orvekchat.db", "tmp-restore-db");
  fs::create_directory_symlink(b_ / "outside", tmp_ / "orvek-backup-1700000000002-0000beef");
  fs::create_directories(tmp_ / "orvek-backup-notours");
  fs::create_directories(tmp_ / "orvek-backup-1700000000003-DEADBEEF");
  fs::create_directories(tmp_ / "other");

  clean_stale_staging(layout_, tmp_);

  // Every path is checked with present(), so a link left in place counts as kept, and a removed
  // staging directory counts as gone along with everything it held.
  for (const fs::path& gone : {caches / "restore-1234", caches / "old.db.restore", caches / "orvek-snapshot.db",
                               caches / "orvek-backup.partial", caches / "orvek-restore-1700000000000-0a1b2c3d",
                               caches / "orvek-backup-1700000000000-0a1b2c3d",
                               root / "orvekchat.db.restore", root / "orvekchat.db.restore-wal",
                               root / "orvekchat.db.restore-journal", root / "orvek-backup.partial",
                               tmp_ / "orvek-backup-1700000000000-deadbeef",
                               tmp_ / "orvek-restore-1700000000001-00c0ffee"}) {
    EXPECT_FALSE(present(gone)) << gone;
  }
  for (const fs::path& kept :
       {caches / "restore-5678", caches / "orvekchat.db.before-restore", caches / "restore-before-restore",
        caches / "x.db", caches / "unrelated.bin", caches / "restore-x", caches / "link.db.restore",
        root / "orvek-snapshot.db", root / "orvekchat.db.restore-shm", root / "orvekchat.db.restore-old",
        root / "orvekchat.db", tmp_ / "orvek-backup-1700000000002-0000beef",
        tmp_ / "orvek-backup-notours", tmp_ / "orvek-backup-1700000000003-DEADBEEF", tmp_ / "other"}) {
    EXPECT_TRUE(present(kept)) << kept;
  }
  for (const char* witness : {"restore-dir-db", "old-db-restore", "cache-snapshot", "orvek-restore-db",
                              "orvek-restore-wal", "orvek-restore-sealed", "orvek-backup-snapshot", "root-sealed",
                              "root-sealed-wal", "root-sealed-journal", "tmp-backup-snapshot", "tmp-restore-db"}) {
    expect_zeroed(witness);
  }
  // The target of the kept links and the live database must come through with their contents
  // unchanged.
  EXPECT_EQ(test::read_file(b_ / "outside" / "precious"), "keep");
  EXPECT_EQ(test::read_file(root / "orvekchat.db"), "the database");
}

// A staging directory held by a DirectoryLock is still in use, so the cleanup must leave its files
// untouched until the lock is released.
TEST_F(StaleStagingCleanup, LeavesStagingDirectoriesThatAreStillLocked) {
  const fs::path in_caches = layout_.cache_dir / "orvek-restore-1700000000000-11111111";
  const fs::path in_tmp = tmp_ / "orvek-backup-1700000000000-22222222";
  plaintext(in_caches / "orvekchat.db", "locked-cache");
  plaintext(in_tmp / "orvek-snapshot.db", "locked-tmp");
  {
    // Both locks live until the end of this block, so the first cleanup runs while they are held.
    const auto cache_lock = DirectoryLock::try_acquire(in_caches);
    const auto tmp_lock = DirectoryLock::try_acquire(in_tmp);
    ASSERT_TRUE(cache_lock.has_value());
    ASSERT_TRUE(tmp_lock.has_value());

    clean_stale_staging(layout_, tmp_);

    EXPECT_EQ(test::read_file(in_caches / "orvekchat.db"), "PLAINTEXT DATABASE PAGES");
    EXPECT_EQ(test::read_file(in_tmp / "orvek-snapshot.db"), "PLAINTEXT DATABASE PAGES");
  }
  // Released, the next start removes them.
  clean_stale_staging(layout_, tmp_);
  EXPECT_FALSE(present(in_caches));
  EXPECT_FALSE(present(in_tmp));
}

// A lock on the cache directory itself protects loose files in it, such as a snapshot written
// straight into caches. Once the lock is released, the same file is removed.
TEST_F(StaleStagingCleanup, ABackupWorkingInCachesKeepsItsSnapshot) {
  plaintext(layout_.cache_dir / "orvek-snapshot.db", "dev-backup");
  {
    auto lock = DirectoryLock::try_acquire(layout_.cache_dir);
    ASSERT_TRUE(lock.has_value());
    clean_stale_staging(layout_, tmp_);
    EXPECT_TRUE(present(layout_.cache_dir / "orvek-snapshot.db"));
  }
  clean_stale_staging(layout_, tmp_);
  EXPECT_FALSE(present(layout_.cache_dir / "orvek-snapshot.db"));
}

// With root replaced by a link to another directory, files with matching names behind it must
// survive. Then root is made real again and caches becomes the link.
TEST_F(StaleStagingCleanup, CachesOrRootThatIsALinkIsNotEntered) {
  const fs::path elsewhere = b_ / "elsewhere";
  test::write_file(elsewhere / "orvek-snapshot.db", "not ours to wipe");
  test::write_file(elsewhere / "orvekchat.db.restore", "not ours to wipe");
  fs::remove_all(layout_.root_dir);
  fs::create_directory_symlink(elsewhere, layout_.root_dir);
  clean_stale_staging(layout_, tmp_);
  EXPECT_EQ(test::read_file(elsewhere / "orvek-snapshot.db"), "not ours to wipe");
  EXPECT_EQ(test::read_file(elsewhere / "orvekchat.db.restore"), "not ours to wipe");

  // fs::remove deletes only the link, not the elsewhere directory it points to.
  fs::remove(layout_.root_dir);
  fs::create_directories(layout_.root_dir);
  fs::create_directory_symlink(elsewhere, layout_.cache_dir);
  clean_stale_staging(layout_, tmp_);
  EXPECT_EQ(test::read_file(elsewhere / "orvek-snapshot.db"), "not ours to wipe");
}

}  // namespace
}  // namespace orvek
