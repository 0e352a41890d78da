// The pieces of a download that stand alone: its events, the rate and its throttle, and
// the digest check.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "models/downloads/digest.hpp"
#include "models/downloads/download_rig.hpp"
#include "models/downloads/event.hpp"
#include "models/downloads/progress.hpp"
#include "support/temp_dir.hpp"

namespace orvek::models {
namespace {

using namespace std::chrono_literals;

TEST(DownloadEvent, EachVariantIsWrittenWithItsTypeFirstAndItsKeysInOrder) {
  const std::vector<std::pair<DownloadEvent, std::string>> cases = {
      {DownloadProgress{1000000, 2497281120, 250000.5},
       R"({"type":"progress","downloaded":1000000,"total":2497281120,"bytesPerSec":250000.5})"},
      {DownloadVerifying{}, R"({"type":"verifying"})"},
      {DownloadDone{"qwen3-4b-instruct-2507@Q4_K_M"}, R"({"type":"done","key":"qwen3-4b-instruct-2507@Q4_K_M"})"},
      {DownloadFailed{"http: the download ended before the whole file arrived"},
       R"({"type":"error","message":"http: the download ended before the whole file arrived"})"},
      {DownloadCancelled{}, R"({"type":"cancelled"})"},
  };
  // dump() of ordered_json keeps insertion order, so the expected text checks key order as well as
  // values.
  for (const auto& [event, text] : cases) EXPECT_EQ(serialize_download_event(event).dump(), text);
}

// A clock the test moves by hand.
struct ManualClock {
  // The clock starts five hours past the epoch; only differences matter.
  std::chrono::steady_clock::time_point now{std::chrono::hours(5)};
  SteadyClock function() {
    // The returned function captures this, so the clock must outlive whatever holds it.
    return [this] { return now; };
  }
};

TEST(DownloadProgress, TheRateCountsOnlyTheBytesOfThisAttempt) {
  ManualClock clock;
  ProgressThrottle throttle(clock.function());
  // start records 1000000 bytes as already present. on_chunk at 1500000, two seconds later, gives
  // (1500000 - 1000000) / 2 = 250000.
  throttle.start(1000000);
  clock.now += 2s;
  auto rate = throttle.on_chunk(1500000);
  ASSERT_TRUE(rate);
  EXPECT_DOUBLE_EQ(*rate, 250000.0);
}

TEST(DownloadProgress, ReportsAreAtLeast250MillisecondsApart) {
  ManualClock clock;
  ProgressThrottle throttle(clock.function());
  throttle.start(0);
  EXPECT_TRUE(throttle.on_chunk(10));  // the first chunk always reports
  clock.now += 249ms;
  // 249 ms after the first report is too soon to report again.
  EXPECT_FALSE(throttle.on_chunk(20));
  clock.now += 1ms;
  // At 250 ms a report is made. Its rate is measured from start, not from the last report: 30
  // bytes over 0.25 s = 120.
  auto rate = throttle.on_chunk(30);
  ASSERT_TRUE(rate);
  EXPECT_DOUBLE_EQ(*rate, 30 / 0.25);
  clock.now += 100ms;
  // Only 100 ms have passed since the report at 250 ms.
  EXPECT_FALSE(throttle.on_chunk(40));
}

TEST(DownloadProgress, AnElapsedTimeUnderAMillisecondCountsAsOne) {
  // Both zero and 500 microseconds count as one millisecond. The last line shows the bytes present
  // before the start are subtracted: (1500 - 500) / 1.5.
  EXPECT_DOUBLE_EQ(download_rate(500, 0, 0ns), 500 / 0.001);
  EXPECT_DOUBLE_EQ(download_rate(500, 0, 500us), 500 / 0.001);
  EXPECT_DOUBLE_EQ(download_rate(1500, 500, 1500ms), 1000 / 1.5);
}

TEST(DownloadDigest, KnownDigestsAndAFileLongerThanTheBuffer) {
  test::TempDir dir;
  const auto empty = dir.path() / "empty";
  const auto abc = dir.path() / "abc";
  test::write_file(empty, "");
  test::write_file(abc, "abc");
  EXPECT_EQ(file_sha256_hex(empty).value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(file_sha256_hex(abc).value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Three and a half buffers, checked against the system's own tool.
  const auto large = dir.path() / "large";
  test::write_file(large, test::model_bytes((7 << 20) / 2, 9));
  std::string expected(64, '\0');
  // sha256sum prints the hex digest first, so the first 64 characters read are the expected value.
  FILE* tool = ::popen(("sha256sum " + large.string()).c_str(), "r");
  ASSERT_NE(tool, nullptr);
  ASSERT_EQ(std::fread(expected.data(), 1, 64, tool), 64u);
  ::pclose(tool);
  EXPECT_EQ(file_sha256_hex(large).value(), expected);
}

TEST(DownloadDigest, AMissingFileIsAnIoError) {
  auto digest = file_sha256_hex("/nonexistent/file");
  ASSERT_FALSE(digest);
  // After the io code, the message carries the system's text for the missing file.
  EXPECT_EQ(error_display(digest.error()), "io: No such file or directory");
}

TEST(DownloadDigest, MatchingIgnoresAsciiCaseButNotLength) {
  EXPECT_TRUE(digests_match("ab12ef", "AB12EF"));
  EXPECT_TRUE(digests_match("ab12ef", "ab12ef"));
  EXPECT_FALSE(digests_match("ab12ef", "ab12e"));
  EXPECT_FALSE(digests_match("ab12ef", "ab12eg"));
  // An empty digest does not match a non-empty one.
  EXPECT_FALSE(digests_match("ab12ef", ""));
}

}  // namespace
}  // namespace orvek::models
