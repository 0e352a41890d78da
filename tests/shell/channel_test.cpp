#include "shell/channel.hpp"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvek::shell {
namespace {

struct RecordingSink : ChannelSink {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, nlohmann::json>> delivered;
  std::atomic<bool> page_gone{false};

  bool deliver(std::uint64_t callback_id, nlohmann::ordered_json envelope) override {
    std::lock_guard hold(mutex);
    delivered.emplace_back(callback_id, std::move(envelope));
    return !page_gone;
  }
};

TEST(Channel, MessagesThenOneEndEnvelopeCountingThem) {
  auto sink = std::make_shared<RecordingSink>();
  {
    auto channel = Channel::from_argument("__CHANNEL__:42", sink);
    ASSERT_TRUE(channel.has_value());
    EXPECT_EQ(channel->id(), 42u);
    EXPECT_TRUE(channel->send({{"type", "status"}, {"stage", "searching"}}));
    auto copy = *channel;  // a copy shares the sequence and does not end the channel
    EXPECT_TRUE(copy.send("second"));
  }
  ASSERT_EQ(sink->delivered.size(), 3u);
  for (const auto& [id, _] : sink->delivered) EXPECT_EQ(id, 42u);
  EXPECT_EQ(sink->delivered[0].second,
            (nlohmann::json{{"index", 0}, {"message", {{"type", "status"}, {"stage", "searching"}}}}));
  EXPECT_EQ(sink->delivered[1].second, (nlohmann::json{{"index", 1}, {"message", "second"}}));
  EXPECT_EQ(sink->delivered[2].second, (nlohmann::json{{"index", 2}, {"end", true}}));
}

TEST(Channel, FinishSendsEndOnceAndLaterSendsFail) {
  auto sink = std::make_shared<RecordingSink>();
  {
    auto channel = Channel::from_argument("__CHANNEL__:7", sink);
    ASSERT_TRUE(channel.has_value());
    channel->finish();
    channel->finish();
    EXPECT_FALSE(channel->send("late"));
  }
  ASSERT_EQ(sink->delivered.size(), 1u);
  EXPECT_EQ(sink->delivered[0].second, (nlohmann::json{{"index", 0}, {"end", true}}));
}

TEST(Channel, PageGoneIsReportedAndTheSequenceGoesOn) {
  auto sink = std::make_shared<RecordingSink>();
  auto channel = Channel::from_argument("__CHANNEL__:1", sink);
  ASSERT_TRUE(channel.has_value());
  sink->page_gone = true;
  EXPECT_FALSE(channel->send(1));
  EXPECT_FALSE(channel->send(2));
  channel->finish();
  EXPECT_EQ(sink->delivered.back().second, (nlohmann::json{{"index", 2}, {"end", true}}));
}

TEST(Channel, ConcurrentSendersGetDistinctConsecutiveIndexes) {
  auto sink = std::make_shared<RecordingSink>();
  {
    auto channel = Channel::from_argument("__CHANNEL__:9", sink);
    ASSERT_TRUE(channel.has_value());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([copy = *channel] {
        for (int i = 0; i < 100; ++i) copy.send(i);
      });
    }
    for (auto& thread : threads) thread.join();
  }
  ASSERT_EQ(sink->delivered.size(), 401u);
  for (std::size_t i = 0; i < sink->delivered.size(); ++i) {
    EXPECT_EQ(sink->delivered[i].second["index"], i);  // delivered in index order
  }
  EXPECT_TRUE(sink->delivered.back().second.contains("end"));
}

TEST(Channel, InvalidValuesAreRefusedWithTheChannelText) {
  auto sink = std::make_shared<RecordingSink>();
  const std::vector<nlohmann::json> invalid = {
      "__CHANNEL__:",          "__CHANNEL__:abc",  "__CHANNEL__:-1",    "__CHANNEL__:+1",
      "__CHANNEL__: 1",        "__CHANNEL__:1 ",   "__CHANNEL__:1.5",   "__channel__:1",
      "CHANNEL:1",             "",                 "__CHANNEL__:18446744073709551616",
      12,                      nullptr,            nlohmann::json::object(), nlohmann::json::array()};
  for (const auto& value : invalid) {
    auto channel = Channel::from_argument(value, sink);
    ASSERT_FALSE(channel.has_value()) << value.dump();
    EXPECT_EQ(channel.error(), kInvalidChannelValue) << value.dump();
  }
  EXPECT_TRUE(sink->delivered.empty());
  auto largest = Channel::from_argument("__CHANNEL__:18446744073709551615", sink);
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->id(), 18446744073709551615u);
}

}  // namespace
}  // namespace orvek::shell
