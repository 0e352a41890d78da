/*
 * Tests SizeCappedFileSink and init_logging. The sink empties its file and starts again when the
 * next record would push it past kLogFileLimit. init_logging writes each record, with its target
 * name and level, into every file it is given. bare_logger cuts the pattern down to the message
 * alone, so a record's size is its text plus one line feed.
 */
#include "core/logging.hpp"

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/size_capped_file_sink.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;

// A logger that writes only the message and a line feed, so record sizes are exact.
std::shared_ptr<spdlog::logger> bare_logger(const fs::path& file) {
  auto sink = std::make_shared<SizeCappedFileSink>(file);
  sink->set_pattern("%v");
  return std::make_shared<spdlog::logger>("size-test", sink);
}

TEST(SizeCappedFileSink, ARecordThatWouldPassTheLimitStartsTheFileAnew) {
  test::TempDir temp;
  const fs::path file = temp.path() / "missing" / "dir" / "orvek.log";  // the directory is created
  auto log = bare_logger(file);
  const std::string record(999, 'r');  // 1000 bytes with its line feed
  for (int i = 1; i <= 40; ++i) {
    log->info(record);
    ASSERT_EQ(fs::file_size(file), static_cast<std::uintmax_t>(i) * 1000) << i;  // exactly 40000 is allowed
  }
  // After 40 records the file holds 40000 bytes. This record's 22 bytes would pass the limit, so
  // the file is emptied first.
  log->info("first of the new file");
  EXPECT_EQ(test::read_file(file), "first of the new file\n");
  for (int i = 0; i < 200; ++i) {
    log->info(record);
    // Over 200 more records, the file must be restarted again and again without ever exceeding the
    // limit.
    ASSERT_LE(fs::file_size(file), kLogFileLimit);
  }
}

TEST(SizeCappedFileSink, AFileAtTheLimitWhenOpenedIsBegunAnew) {
  test::TempDir temp;
  const fs::path full = temp.path() / "full.log";
  std::ofstream(full, std::ios::binary) << std::string(kLogFileLimit, 'o');
  // A file already at the limit is emptied before even a short first record.
  bare_logger(full)->info("fresh");
  EXPECT_EQ(test::read_file(full), "fresh\n");

  const fs::path almost = temp.path() / "almost.log";
  std::ofstream(almost, std::ios::binary) << std::string(kLogFileLimit - 1, 'o');
  auto log = bare_logger(almost);
  log->info("");  // one byte: reaches the limit exactly
  EXPECT_EQ(fs::file_size(almost), kLogFileLimit);
  // The file sits exactly at the limit, so even this 5-byte record restarts it.
  log->info("next");
  EXPECT_EQ(test::read_file(almost), "next\n");
}

TEST(SizeCappedFileSink, ARecordLargerThanTheLimitIsStillWrittenWhole) {
  test::TempDir temp;
  const fs::path file = temp.path() / "big.log";
  auto log = bare_logger(file);
  log->info("small");
  // The oversized record still clears the earlier "small" line, but it is neither split nor
  // dropped.
  log->info(std::string(kLogFileLimit + 10, 'b'));
  EXPECT_EQ(test::read_file(file), std::string(kLogFileLimit + 10, 'b') + "\n");
}

TEST(Logging, RecordsCarryTheirTargetAtInfoLevelInEveryFile) {
  test::TempDir temp;
  const fs::path shell_log = temp.path() / "shell" / "orvekchat.log";
  const fs::path profile_log = temp.path() / "logs" / "orvek.log";
  init_logging({shell_log, profile_log});
  logger("orvekchat_lib::models::engine")->info("engine started on port {}", 41234);
  logger("orvekchat_lib::rag")->debug("below the level");
  // logger() with no target writes under orvekchat_lib, and warn appears in the file as warning.
  logger()->warn("root target");
  for (const fs::path& file : {shell_log, profile_log}) {
    const std::string text = test::read_file(file);
    EXPECT_NE(text.find("[orvekchat_lib::models::engine][info] engine started on port 41234\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[orvekchat_lib][warning] root target\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("below the level"), std::string::npos);
  }
  // Asking twice for one target returns the same logger object.
  EXPECT_EQ(logger("orvekchat_lib::rag"), logger("orvekchat_lib::rag"));
}

}  // namespace
}  // namespace orvek
