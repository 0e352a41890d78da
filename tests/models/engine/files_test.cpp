// The pieces a launch is made of: environment, key and key file, log tail, durations.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/engine/environment.hpp"
#include "models/engine/health.hpp"
#include "models/engine/keys.hpp"
#include "models/engine/supervisor_rig.hpp"
#include "support/temp_dir.hpp"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::string>;

// Only the three exact key variables are dropped; LLAMA_ARG_THREADS stays. The executable's
// directory is put before the inherited library path, whose order is kept.
TEST(EngineEnvironment, DropsTheKeyVariablesAndPutsTheExecutablesDirectoryFirst) {
  Env inherited = {"HOME=/home/u", "LLAMA_API_KEY=a", "LLAMA_ARG_API_KEY=b", "LLAMA_ARG_API_KEY_FILE=c",
                   "LLAMA_ARG_THREADS=4", "LD_LIBRARY_PATH=/usr/lib/x:/opt/y"};
  EXPECT_EQ(engine_environment("/opt/orvek/llama/llama-server", inherited),
            (Env{"HOME=/home/u", "LLAMA_ARG_THREADS=4", "LD_LIBRARY_PATH=/opt/orvek/llama:/usr/lib/x:/opt/y"}));
}

TEST(EngineEnvironment, LibraryPathCases) {
  struct Case {
    const char* executable;
    Env inherited;
    Env expected;
  };
  const Case cases[] = {
      {"/e/llama-server", {}, {"LD_LIBRARY_PATH=/e"}},
      // An empty component would mean the working directory: it is dropped.
      {"/e/llama-server", {"LD_LIBRARY_PATH=:/a::/b:"}, {"LD_LIBRARY_PATH=/e:/a:/b"}},
      {"/e/llama-server", {"LD_LIBRARY_PATH="}, {"LD_LIBRARY_PATH=/e"}},
      // No directory, or one that cannot be a list element: the inherited value stays.
      {"llama-server", {"LD_LIBRARY_PATH=/a"}, {"LD_LIBRARY_PATH=/a"}},
      {"/we:ird/llama-server", {"LD_LIBRARY_PATH=/a", "X=1"}, {"LD_LIBRARY_PATH=/a", "X=1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_environment(c.executable, c.inherited), c.expected) << c.executable;
}

// 64 hex digits is 32 random bytes for the key and 32 digits is 16 bytes for the file tag; two
// calls give different keys.
TEST(EngineKeys, ASecretIsFreshHexEachTime) {
  auto first = generate_engine_secret();
  auto second = generate_engine_secret();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->key.size(), 64u);
  EXPECT_EQ(first->file_tag.size(), 32u);
  EXPECT_EQ(first->key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first->file_tag.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first->key, second->key);
}

TEST(EngineKeys, TheKeyFileIsOwnerOnlyAndDeletedWithItsOwner) {
  test::TempDir dir;
  auto secret = generate_engine_secret();
  ASSERT_TRUE(secret);
  fs::path path;
  {
    // The file name is built from the role and the tag, and the file holds the key plus a newline.
    auto file = write_key_file(dir.path(), EngineRole::embedding, *secret);
    ASSERT_TRUE(file) << error_display(file.error());
    path = file->path();
    EXPECT_EQ(path, dir.path() / ("llama-embedding-" + secret->file_tag + ".key"));
    EXPECT_EQ(test::read_file(path), secret->key + "\n");
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // After the move the file still exists. It is removed only once the moved-to object leaves the
    // scope, so a moved-from KeyFile does not delete it.
    KeyFile moved = std::move(*file);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

// A link placed at the exact name the key file would get makes the write fail with "io".
TEST(EngineKeys, AnExistingEntryOrALinkInTheKeysPlaceIsRefused) {
  test::TempDir dir;
  auto secret = generate_engine_secret();
  ASSERT_TRUE(secret);
  fs::path name = dir.path() / ("llama-chat-" + secret->file_tag + ".key");
  fs::path target = dir.path() / "elsewhere";
  fs::create_symlink(target, name);
  auto file = write_key_file(dir.path(), EngineRole::chat, *secret);
  ASSERT_FALSE(file);
  EXPECT_EQ(error_code(file.error()), "io");
  EXPECT_FALSE(fs::exists(target));  // nothing written through the link
  EXPECT_TRUE(fs::is_symlink(name));  // and the refusal removed nothing
}

// A key shorter than eight characters is left in place, so "1234567" stays visible.
TEST(RedactKey, ReplacesEveryOccurrenceOfAKeyOfEightCharactersOrMore) {
  EXPECT_EQ(redact_key("k=12345678 again 12345678.", "12345678"), "k=[redacted] again [redacted].");
  EXPECT_EQ(redact_key("short 1234567", "1234567"), "short 1234567");
  EXPECT_EQ(redact_key("nothing here", "abcdefgh"), "nothing here");
}

// Up to the last eight lines are kept. A CR before an LF is dropped, an empty line in the middle
// stays, and a final newline adds no empty line, so ten lines keep "3" to "10".
TEST(LastLogLines, KeepsTheLastLinesWithoutCarriageReturnsOrATrailingEmptyLine) {
  EXPECT_EQ(last_log_lines("", 8), "");
  EXPECT_EQ(last_log_lines("one\n", 8), "one");
  EXPECT_EQ(last_log_lines("a\r\nb\n\nc", 8), "a\nb\n\nc");
  EXPECT_EQ(last_log_lines("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", 8), "3\n4\n5\n6\n7\n8\n9\n10");
  EXPECT_EQ(last_log_lines("a\rb\r", 8), "a\rb\r");  // a carriage return counts only before a line feed
}

// Whole seconds print with no decimals, and sub-second values switch to milliseconds with trailing
// zeros cut, so 1500 µs is "1.5ms".
TEST(FormatElapsed, SecondsAboveOneSecondAndMillisecondsBelow) {
  using namespace std::chrono;
  EXPECT_EQ(format_elapsed(milliseconds(8412)), "8.412s");
  EXPECT_EQ(format_elapsed(seconds(3)), "3s");
  EXPECT_EQ(format_elapsed(milliseconds(950)), "950ms");
  EXPECT_EQ(format_elapsed(microseconds(1500)), "1.5ms");
}

}  // namespace
}  // namespace orvek::models
