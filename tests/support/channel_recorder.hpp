// A page that records what a command streams on its channel: the messages in index order,
// whether the end envelope came, and a switch that makes the page go away (deliveries
// then fail, as they do for a closed window).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/channel.hpp"
#include "shell/invocation.hpp"

namespace orvek::test {

class ChannelRecorder : public shell::ChannelSink, public std::enable_shared_from_this<ChannelRecorder> {
 public:
  bool deliver(std::uint64_t callback_id, nlohmann::ordered_json envelope) override;

  // A channel argument "__CHANNEL__:<id>" for this page.
  static nlohmann::json argument(std::uint64_t id = 1);
  // A sender over this page, as the command table would make it (inline: the support
  // library itself does not link the shell).
  shell::Channel channel(std::uint64_t id = 1) {
    return *shell::Channel::from_argument(argument(id), shared_from_this());
  }

  // The messages delivered so far (the envelope's "message"), in order.
  std::vector<nlohmann::json> messages() const;
  // The messages' "type" members.
  std::vector<std::string> types() const;
  bool ended() const;
  // From now on every delivery fails and is dropped.
  void go_away();

  // Waits until a delivered message satisfies `test`; false after `limit`.
  bool wait_for(const std::function<bool(const nlohmann::json&)>& test,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<nlohmann::json> messages_;
  bool ended_ = false;
  bool gone_ = false;
};

}  // namespace orvek::test
