/*
 * Tests probe_database_file, which classifies a file by its first sixteen bytes. The file is
 * plaintext when they equal the SQLite header, encrypted when its start is non-empty but differs,
 * and absent when the file is empty or missing. A file that exists but cannot be opened or read is
 * an error with code "io", never treated as absent.
 */
#include "db/database_file.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "db_fixtures.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvek::db {
namespace {

using orvek::test::write_file;

// The length argument keeps the trailing zero byte, where constructing from the plain literal
// would stop.
const std::string kHeader("SQLite format 3\0", 16);

TEST(ProbeDatabaseFile, ClassifiesByTheFirstSixteenBytes) {
  struct Case {
    const char* name;
    std::string content;
    DatabaseFileState expected;
  };
  // Any non-empty start shorter than sixteen bytes counts as encrypted, as does a header whose
  // last byte is not zero; the header followed by more bytes is still plaintext.
  const Case cases[] = {
      {"empty", "", DatabaseFileState::kAbsent},
      {"one byte", "S", DatabaseFileState::kEncrypted},
      {"fifteen bytes of the header", kHeader.substr(0, 15), DatabaseFileState::kEncrypted},
      {"sixteen other bytes", std::string(16, 'x'), DatabaseFileState::kEncrypted},
      {"header without its zero byte", std::string("SQLite format 3x"), DatabaseFileState::kEncrypted},
      {"the header", kHeader, DatabaseFileState::kPlaintext},
      {"the header and more", kHeader + std::string(4080, '\0'), DatabaseFileState::kPlaintext},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    // Each case overwrites the same file, so one temporary directory serves them all.
    const auto path = dir.path() / "orvekchat.db";
    write_file(path, c.content);
    auto state = probe_database_file(path);
    ASSERT_TRUE(state.has_value()) << c.name;
    EXPECT_EQ(*state, c.expected) << c.name;
  }
}

TEST(ProbeDatabaseFile, NoFileIsAbsent) {
  test::TempDir dir;
  auto state = probe_database_file(dir.path() / "orvekchat.db");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(*state, DatabaseFileState::kAbsent);
}

TEST(ProbeDatabaseFile, AFileThatCannotBeReadIsAnErrorNotAbsent) {
  test::TempDir dir;
  const auto path = dir.path() / "orvekchat.db";
  std::filesystem::create_directory(path);  // opens, but every read fails
  auto state = probe_database_file(path);
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(error_code(state.error()), "io");
  // The probe leaves the unreadable directory where it is rather than replacing it.
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(ProbeDatabaseFile, AFileThatCannotBeOpenedIsAnErrorNotAbsent) {
  test::TempDir dir;
  const auto path = dir.path() / "orvekchat.db";
  std::filesystem::create_symlink(path, path);  // a link loop: open fails with ELOOP
  auto state = probe_database_file(path);
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(error_code(state.error()), "io");
}

}  // namespace
}  // namespace orvek::db
