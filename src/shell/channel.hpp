// The native end of a page channel: an argument "__CHANNEL__:<decimal id>" names a
// callback that the page registered, and the command streams JSON messages to it.
//
// Each message goes out as {index, message} with indexes 0, 1, 2 ... in sending order;
// when the last copy of the channel is dropped (or finish() is called) one {index, end}
// follows, its index being the number of messages sent. Copies share one sequence, so a
// command may hand the channel to several threads; sending is serialised.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/invocation.hpp"

namespace orvek::shell {

// The argument prefix the page's channels serialise to.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
// The refusal for an argument that is not "__CHANNEL__:<decimal id>".
inline constexpr std::string_view kInvalidChannelValue = "invalid channel value, expected \"__CHANNEL__:<id>\"";

class Channel {
 public:
  // Parses the argument value; any other form (not a string, a missing or non-decimal id,
  // signs, spaces, an id beyond 64 bits) fails with kInvalidChannelValue.
  static std::expected<Channel, std::string> from_argument(const nlohmann::json& value,
                                                           std::shared_ptr<ChannelSink> sink);

  std::uint64_t id() const;

  // Sends one message. False when the page has gone away (the message is lost, the
  // index still advances) or after finish(); callers may ignore it.
  bool send(nlohmann::ordered_json message) const;

  // Sends the end envelope now instead of when the last copy goes. Idempotent.
  void finish() const;

 private:
  struct State;
  explicit Channel(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace orvek::shell
