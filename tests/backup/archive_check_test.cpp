// check_backup_archive, which a restore runs before it takes the database offline, answers
// exactly as read_backup_archive does for the same file, while keeping only the length and
// the first bytes of the database copy.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "db/backup/archive.hpp"
#include "support/temp_dir.hpp"

namespace orvek::db::backup {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Turns a result into "ok" or its error text, so the reader and the check are compared through one
// string.
std::string answer_of(const auto& result) { return result ? std::string("ok") : result.error(); }

TEST(CheckBackupArchive, AnswersAsTheReaderDoes) {
  test::TempDir dir;
  const std::string header("SQLite format 3\0", 16);
  // Larger than one piece of the file reader, so the copy is read in several.
  const std::string database = header + std::string((std::size_t{3} << 20) + 5, 'd');
  Manifest manifest;
  manifest.conversations = 7;
  auto good = encode_backup_archive(manifest, database, "pass phrase");
  ASSERT_TRUE(good.has_value()) << good.error();
  // Six bytes, shorter than the 16-byte prefix the check keeps. It must still pass, and its prefix
  // then equals the whole copy.
  auto short_copy = encode_backup_archive(manifest, "SQLite", "pass phrase");
  ASSERT_TRUE(short_copy.has_value()) << short_copy.error();

  std::string flipped_tag = *good;
  // Flips the last byte, which lies in the tag that ends the sealed bytes.
  flipped_tag.back() = static_cast<char>(flipped_tag.back() ^ 1);
  std::string flipped_body = *good;
  flipped_body[flipped_body.size() / 2] = static_cast<char>(flipped_body[flipped_body.size() / 2] ^ 1);
  std::string newer = *good;
  // Byte 9 follows the nine-byte magic, so this sets the version field to 2.
  newer[9] = 2;
  const struct {
    const char* name;
    std::string bytes;
    const char* passphrase;
    const char* expected;
  } cases[] = {
      {"good", *good, "pass phrase", "ok"},
      {"wrong passphrase", *good, "other", "invalid_password"},
      {"blank passphrase", *good, " \t", "password_required"},
      {"tag changed", flipped_tag, "pass phrase", "invalid_password"},
      {"sealed byte changed", flipped_body, "pass phrase", "invalid_password"},
      {"one byte short", good->substr(0, good->size() - 1), "pass phrase", "corrupt_backup"},
      {"one byte more", *good + "x", "pass phrase", "corrupt_backup"},
      {"too small", good->substr(0, 79), "pass phrase", "corrupt_backup"},
      {"newer version", newer, "pass phrase", "unsupported_backup"},
      {"short database copy", *short_copy, "pass phrase", "ok"},
  };
  // Each case rewrites the same path, then both functions read it with that case's passphrase.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path() / "a.obak";
    write_file(path, c.bytes);
    const auto read = read_backup_archive(path, c.passphrase);
    const auto checked = check_backup_archive(path, c.passphrase);
    EXPECT_EQ(answer_of(read), c.expected);
    EXPECT_EQ(answer_of(checked), c.expected);
    // Only when both succeed do the check's length and prefix have a decoded database to be
    // compared with.
    if (read && checked) {
      EXPECT_EQ(checked->manifest, read->manifest);
      EXPECT_EQ(checked->database_size, read->database.size());
      EXPECT_EQ(checked->database_prefix, read->database.substr(0, 16));
    }
  }
  EXPECT_EQ(answer_of(check_backup_archive(dir.path() / "missing.obak", "pass phrase")), "corrupt_backup");
}

}  // namespace
}  // namespace orvek::db::backup
