// Placing a finished archive at the chosen path: across file systems through a partial file
// beside it, and the partial files that abandoned backups left there.
#include "db/backup/archive_placement.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/backup_fixture.hpp"
#include "backup/directory_elsewhere.hpp"
#include "core/unique_fd.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvek::db::backup {
namespace {

namespace fs = std::filesystem;

// 32 lower-case hex digits, the only form of the digits the partial-name pattern is shown to
// accept.
const std::string kHex32 = "0123456789abcdef0123456789abcdef";
// A hidden name made of a dot, orvek-backup-, the digits and .partial.
const std::string kPartial = ".orvek-backup-" + kHex32 + ".partial";

using testing::exists_no_follow;
using testing::names_in;

// Each rejected name changes one thing: the case, the digit count, the leading dot, the suffix, or
// one digit that is not hex.
TEST(BesidePartialName, MatchesOnlyTheExactPattern) {
  EXPECT_TRUE(is_beside_partial_name(kPartial));
  for (const std::string& name :
       {std::string(".orvek-backup-0123456789ABCDEF0123456789abcdef.partial"),  // upper-case digits
        ".orvek-backup-" + kHex32.substr(1) + ".partial",                          // 31 digits
        ".orvek-backup-" + kHex32 + "0.partial",                                   // 33 digits
        "orvek-backup-" + kHex32 + ".partial",                                     // not hidden
        ".orvek-backup-" + kHex32 + ".part", ".orvek-backup-" + kHex32 + ".partial~",
        std::string("orvek-backup.partial"), std::string(".orvek-backup-.partial"),
        ".orvek-backup-" + kHex32.substr(0, 31) + "g.partial"}) {
    EXPECT_FALSE(is_beside_partial_name(name)) << name;
  }
}

// Sets up one entry per case. A cut partial must go. Kept are a partial a live backup holds
// locked, a link to an outside file, a directory and a FIFO with the pattern's name, and user
// files with similar names.
TEST(AbandonedPartials, OnlyUnlockedRegularFilesOfThePatternAreRemoved) {
  test::TempDir temp;
  const fs::path dir = temp.path() / "backups";
  test::write_file(dir / kPartial, "cut archive");
  const std::string live = ".orvek-backup-" + std::string(32, 'a') + ".partial";
  test::write_file(dir / live, "archive being written");
  const std::string linked = ".orvek-backup-" + std::string(32, 'b') + ".partial";
  test::write_file(temp.path() / "precious", "keep");
  fs::create_symlink(temp.path() / "precious", dir / linked);
  const std::string directory = ".orvek-backup-" + std::string(32, 'c') + ".partial";
  fs::create_directories(dir / directory);
  const std::string pipe = ".orvek-backup-" + std::string(32, 'd') + ".partial";
  ASSERT_EQ(::mkfifo((dir / pipe).c_str(), 0600), 0);
  for (const char* other : {"saved.obak", "orvek-backup.partial", ".orvek-backup-1234.partial", "x.partial"}) {
    test::write_file(dir / other, "the user's");
  }

  // The lock a backup holds on the partial file it writes.
  UniqueFd writer(::open((dir / live).c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());
  ASSERT_EQ(::flock(writer.get(), LOCK_EX | LOCK_NB), 0);

  remove_abandoned_partials(dir);

  EXPECT_FALSE(exists_no_follow(dir / kPartial));
  // Checked with exists_no_follow, so the link counts on its own; precious is then checked by
  // content below.
  for (const std::string& kept : {live, linked, directory, pipe, std::string("saved.obak"),
                                  std::string("orvek-backup.partial"), std::string(".orvek-backup-1234.partial"),
                                  std::string("x.partial")}) {
    EXPECT_TRUE(exists_no_follow(dir / kept)) << kept;
  }
  EXPECT_EQ(test::read_file(temp.path() / "precious"), "keep");

  // Its backup gone, the next one removes it.
  writer.reset();
  remove_abandoned_partials(dir);
  EXPECT_FALSE(exists_no_follow(dir / live));
}

// place_archive must put the bytes at the chosen path on another file system and replace the
// previous file there. It must also remove a crash's partial beside it, leave no partial of its
// own, and give the result mode 0600.
TEST(ArchivePlacement, ASecondFileSystemIsReachedThroughAPartialFileBesideThePath) {
  test::TempDir work;
  const test::DirectoryElsewhere other(work.path());
  // Skipped where no second file system is available.
  if (!other) GTEST_SKIP() << test::kNoSecondFileSystem;
  const fs::path written = work.path() / "orvek-backup.partial";
  const fs::path chosen = *other / "saved.obak";
  test::write_file(written, "ORVEKBAK1 sealed bytes");
  test::write_file(chosen, "the previous backup");
  test::write_file(*other / kPartial, "cut by a crash");

  const auto placed = place_archive(written, "ORVEKBAK1 sealed bytes", chosen);

  EXPECT_TRUE(placed.has_value()) << placed.error();
  EXPECT_EQ(test::read_file(chosen), "ORVEKBAK1 sealed bytes");
  // saved.obak being the only name left means both the old partial and any partial the placement
  // made are gone.
  EXPECT_EQ(names_in(*other), std::vector<std::string>{"saved.obak"});
  struct stat st {};
  ASSERT_EQ(::stat(chosen.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// When the chosen path cannot be replaced, the call fails and the directory there is left as it
// was, with nothing new beside it.
TEST(ArchivePlacement, AFailedPlacementLeavesThePathAsItWas) {
  test::TempDir work;
  const test::DirectoryElsewhere other(work.path());
  if (!other) GTEST_SKIP() << test::kNoSecondFileSystem;
  const fs::path written = work.path() / "orvek-backup.partial";
  test::write_file(written, "archive");
  // A directory at the chosen path takes neither the rename nor the partial file's rename.
  fs::create_directories(*other / "saved.obak");

  const auto placed = place_archive(written, "archive", *other / "saved.obak");

  EXPECT_FALSE(placed.has_value());
  EXPECT_EQ(names_in(*other), std::vector<std::string>{"saved.obak"});
  EXPECT_TRUE(fs::is_directory(*other / "saved.obak"));
}

}  // namespace
}  // namespace orvek::db::backup
