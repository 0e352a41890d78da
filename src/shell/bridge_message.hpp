// The text the page posts to the bridge: {"cmd": the command name, "args": its arguments}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/invocation.hpp"

namespace orvek::shell {

// Deeper page values are refused: copying, printing or destroying one walks it by
// recursion, and a few hundred thousand levels overflow the stack.
inline constexpr int kMaxBridgeDepth = 64;

struct BridgeMessage {
  std::string command;
  nlohmann::json arguments;  // an empty object when "args" is absent or null
  RepeatedKeys repeated_keys;  // of the arguments kept: a later "args" or argument replaces an earlier
};

// None for a text that is not such an object, whose "cmd" is no string, or that nests
// more than kMaxBridgeDepth levels (the top-level object is level 1). The depth is checked
// while parsing, so no deeper value is ever built.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

}  // namespace orvek::shell
