// The text the page posts to the bridge: {"cmd": the command name, "args": its arguments}.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvek::shell {

// Deeper page values are refused: copying, printing or destroying one walks it by
// recursion, and a few hundred thousand levels overflow the stack.
inline constexpr int kMaxBridgeDepth = 64;

inline constexpr std::string_view kMalformedBridgeMessage = "malformed bridge message";

struct BridgeMessage {
  std::string command;
  nlohmann::json arguments;  // an empty object when "args" is absent or null
};

// The call, or the shell's refusal of the text. "malformed bridge message" for a text that
// is not such an object, whose "cmd" is no string, or that nests more than kMaxBridgeDepth
// levels (the top-level object is level 1; the depth is checked while parsing, so no deeper
// value is ever built). A key that any object of the message gives twice is refused too,
// since JSON keeps one of the two and which one the page meant cannot be known: the first
// such key in the text, inside the arguments as the refusal of the argument it is in
// ("invalid args `a` for command `c`: duplicate field `k`"), outside them as "malformed
// bridge message: duplicate field `cmd`".
std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

}  // namespace orvek::shell
