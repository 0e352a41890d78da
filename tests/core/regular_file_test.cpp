/*
 * Tests open_regular_file, read_whole_file and read_file_prefix from the outside. A fifo, a link
 * to /dev/zero, a link to the fifo, a directory and /dev/null are all refused with the same error
 * before anything is read. A missing file keeps its own errno text. A device is refused without
 * being opened, whether it is named directly or reached through a link, and PseudoTerminalWatch
 * counts new pseudo-terminals to prove it. Links to regular files are followed, and the descriptor
 * is left in blocking mode.
 */
#include "core/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "core/read_whole_file.hpp"
#include "support/files.hpp"
#include "support/pseudo_terminals.hpp"
#include "support/temp_dir.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;

// A pipe nobody writes to would block the open or the read; /dev/zero would never end.
TEST(OpenRegularFile, RefusesAllButRegularFilesBeforeReadingThem) {
  test::TempDir dir;
  // The fifo has no writer, so an open that did not check the type first would hang the test
  // rather than fail it.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  fs::create_symlink(dir.path() / "pipe", dir.path() / "link-to-pipe");
  for (const fs::path& path : {dir.path() / "pipe", dir.path() / "zero", dir.path() / "link-to-pipe", dir.path(),
                               fs::path("/dev/null")}) {
    SCOPED_TRACE(path);
    const auto file = open_regular_file(path);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(error_display(file.error()), "io: not a regular file: Invalid argument");
    // read_whole_file is checked on the same paths and must report the refusal in the same words
    // as open_regular_file.
    const auto bytes = read_whole_file(path);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(error_display(bytes.error()), "io: not a regular file: Invalid argument");
  }
  // Absence is a different failure: the errno text comes through without the not-a-regular-file
  // wording.
  EXPECT_EQ(error_display(open_regular_file(dir.path() / "missing").error()), "io: No such file or directory");
}

// A device may act on being opened: /dev/ptmx makes a pseudo-terminal, a watchdog arms.
// Its type is read without opening it, whether the path names it or a link leads there.
TEST(OpenRegularFile, RefusesADeviceWithoutOpeningIt) {
  test::PseudoTerminalWatch terminals;
  ASSERT_TRUE(terminals.sees_a_terminal_made());
  test::TempDir dir;
  // The link's name looks like an ordinary document, so the refusal has to come from the target's
  // type and not from the name.
  fs::create_symlink("/dev/ptmx", dir.path() / "document.pdf");
  for (const fs::path& path : {fs::path("/dev/ptmx"), dir.path() / "document.pdf"}) {
    SCOPED_TRACE(path);
    const auto file = open_regular_file(path);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(error_display(file.error()), "io: not a regular file: Invalid argument");
    // A count of zero after each path shows that no pseudo-terminal was made, so the device was
    // never opened.
    EXPECT_EQ(terminals.made(), 0);
  }
}

TEST(OpenRegularFile, FollowsLinksAndReadsInBlockingMode) {
  test::TempDir dir;
  test::write_file(dir.path() / "text", "contents");
  fs::create_symlink(dir.path() / "text", dir.path() / "link");
  const auto file = open_regular_file(dir.path() / "link");
  ASSERT_TRUE(file.has_value()) << error_debug(file.error());
  // The status flags must have O_NONBLOCK clear, so reads on the returned descriptor wait for data
  // rather than failing with EAGAIN.
  EXPECT_EQ(::fcntl(file->get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(read_whole_file(dir.path() / "link").value_or(""), "contents");
}

TEST(ReadFilePrefix, StopsAtItsLimit) {
  test::TempDir dir;
  test::write_file(dir.path() / "text", std::string(40000, 'x') + "end");
  // The file holds 40003 bytes. A limit at or under that size returns exactly the limit, 0 gives
  // an empty read, and 40004 returns the whole 40003, so the limit is a cap and not a required
  // length.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 0}, {5, 5}, {40003, 40003}, {40004, 40003}, {20000, 20000}};
  for (const auto& [limit, size] : cases) {
    SCOPED_TRACE(limit);
    const auto bytes = read_file_prefix(dir.path() / "text", limit);
    ASSERT_TRUE(bytes.has_value()) << error_debug(bytes.error());
    EXPECT_EQ(bytes->size(), size);
  }
  // /proc/self/status reports a size of zero yet still yields its first five bytes, "Name:", so
  // the read does not stop at the stat size.
  EXPECT_EQ(read_file_prefix("/proc/self/status", 5).value_or(""), "Name:");
}

}  // namespace
}  // namespace orvek
