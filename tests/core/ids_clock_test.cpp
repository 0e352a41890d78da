/*
 * Checks two helpers. new_id returns lower-case version-4 UUID text. millis_since_epoch turns a
 * system_clock time point into whole milliseconds, clamped at zero for any instant before the
 * epoch.
 */
#include <chrono>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/ids.hpp"

namespace orvek {
namespace {

TEST(Ids, AreVersionFourWithTheRfcVariantInLowerCaseGroups) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = new_id();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t at = 0; at < id.size(); ++at) {
      // Positions 8, 13, 18 and 23 are the hyphens of the 8-4-4-4-12 grouping; every other
      // character must be a lower-case hex digit.
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        ASSERT_EQ(id[at], '-') << id;
      } else {
        ASSERT_TRUE((id[at] >= '0' && id[at] <= '9') || (id[at] >= 'a' && id[at] <= 'f')) << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;
    // The variant character's top two bits must be binary 10, which allows only 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  // All 2000 ids landing in the set shows there are no repeats in this sample.
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(Clock, MillisecondsSinceTheEpochRoundDownAndStopAtZero) {
  using namespace std::chrono;
  // Positive times round down, so 1 s plus 999999 µs gives 1999, not 2000. Any time before the
  // epoch, even by 1 µs, gives 0.
  const struct {
    system_clock::time_point at;
    std::int64_t millis;
  } cases[] = {
      {system_clock::time_point{}, 0},
      {system_clock::time_point{} + seconds(1) + microseconds(999999), 1999},
      {system_clock::time_point{} + seconds(1'700'000'000) + milliseconds(5), 1'700'000'000'005},
      {system_clock::time_point{} - seconds(10), 0},
      {system_clock::time_point{} - microseconds(1), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(millis_since_epoch(c.at), c.millis);
  }
  // now_millis must not exceed a system_clock reading taken after it, and a later call must not
  // return less.
  const std::int64_t before = now_millis();
  const std::int64_t expected =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GT(before, 1'600'000'000'000);
  EXPECT_LE(before, expected);
  EXPECT_LE(before, now_millis());
}

}  // namespace
}  // namespace orvek
