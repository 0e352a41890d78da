/*
 * Tests the wait_until of WatchChannel. It blocks until a predicate accepts the current value, the
 * deadline passes, or a stop token fires, and it returns the value seen last. The publisher and
 * stopper threads act after 50 ms. The generous deadlines and upper bounds only tell a prompt
 * wake-up apart from one that waits out its deadline.
 */
#include "core/watch_channel.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace orvek {
namespace {

using namespace std::chrono_literals;

TEST(WatchChannel, AWaiterWakesWhenAnAcceptedValueIsPublished) {
  WatchChannel<bool> flag(false);
  std::jthread publisher([&] {
    std::this_thread::sleep_for(50ms);
    flag.publish(true);
  });
  auto started = std::chrono::steady_clock::now();
  bool seen = flag.wait_until([](bool value) { return value; }, started + 60s);
  EXPECT_TRUE(seen);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(WatchChannel, AWaitEndsAtItsDeadlineWithTheLatestValue) {
  WatchChannel<int> value(1);
  value.publish(2);
  // Nothing publishes 3, so the wait runs out after 20 ms and returns 2, the latest published
  // value, not the initial 1.
  int seen = value.wait_until([](int v) { return v == 3; }, std::chrono::steady_clock::now() + 20ms);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(value.current(), 2);
}

TEST(WatchChannel, AStopRequestEndsAWaitEarly) {
  WatchChannel<bool> flag(false);
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  bool seen = flag.wait_until([](bool value) { return value; }, started + 120s, stop.get_token());
  // false is what the channel still holds: the stop request, not the predicate, ended the wait.
  EXPECT_FALSE(seen);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

}  // namespace
}  // namespace orvek
