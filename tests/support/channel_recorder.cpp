/*
 * Acts as the page end of a channel. deliver() takes envelopes under a mutex, either marking the
 * end or appending the message after checking its index equals the count so far, then wakes
 * waiters; after go_away() every delivery returns false and is dropped. wait_for() re-tests every
 * recorded message each time it is woken.
 */
#include "support/channel_recorder.hpp"

#include <string>

#include <gtest/gtest.h>

namespace orvek::test {

bool ChannelRecorder::deliver(std::uint64_t, nlohmann::ordered_json envelope) {
  std::lock_guard hold(mutex_);
  if (gone_) return false;
  if (envelope.contains("end")) {
    ended_ = true;
  } else {
    EXPECT_EQ(envelope["index"].get<std::size_t>(), messages_.size()) << "envelopes out of order";
    // Dumping and reparsing turns the ordered_json message into plain json.
    messages_.push_back(nlohmann::json::parse(envelope["message"].dump()));
  }
  changed_.notify_all();
  return true;
}

nlohmann::json ChannelRecorder::argument(std::uint64_t id) {
  return std::string(shell::kChannelPrefix) + std::to_string(id);
}

std::vector<nlohmann::json> ChannelRecorder::messages() const {
  std::lock_guard hold(mutex_);
  return messages_;
}

std::vector<std::string> ChannelRecorder::types() const {
  std::vector<std::string> types;
  // A message without a "type" member contributes an empty string.
  for (const auto& message : messages()) types.push_back(message.value("type", ""));
  return types;
}

bool ChannelRecorder::ended() const {
  std::lock_guard hold(mutex_);
  return ended_;
}

void ChannelRecorder::go_away() {
  std::lock_guard hold(mutex_);
  gone_ = true;
}

bool ChannelRecorder::wait_for(const std::function<bool(const nlohmann::json&)>& test,
                               std::chrono::milliseconds limit) const {
  std::unique_lock hold(mutex_);
  return changed_.wait_for(hold, limit, [&] {
    for (const auto& message : messages_) {
      if (test(message)) return true;
    }
    return false;
  });
}

}  // namespace orvek::test
