#include "shell/bridge_message.hpp"

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "shell/refusals.hpp"

namespace orvek::shell {

namespace {

using Event = nlohmann::json::parse_event_t;

// The first key that an object of the message gives twice, and the argument it is in.
struct RepeatedKey {
  std::string key;
  std::optional<std::string> argument;
};

// Follows the parse for the first repeated key. Depths are nlohmann's: a key's depth is the
// level of its object (the message's keys are at 1, the arguments' at 2), a container's
// start is at the level of the object or array holding it.
class RepeatedKeyWatch {
 public:
  void see(int depth, Event event, const nlohmann::json& parsed) {
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        if (depth == 1) in_arguments_ = event == Event::object_start && message_key_ == "args";
        keys_.emplace_back();
        break;
      case Event::object_end:
      case Event::array_end:
        keys_.pop_back();
        break;
      case Event::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (depth == 1) {
          message_key_ = key;
          in_arguments_ = false;
        } else if (depth == 2 && in_arguments_) {
          argument_ = key;
        }
        if (!first_ && !keys_.back().insert(key).second) {
          first_ = RepeatedKey{key, depth >= 2 && in_arguments_ ? std::optional(argument_) : std::nullopt};
        }
        break;
      }
      case Event::value:
        break;
    }
  }

  const std::optional<RepeatedKey>& first() const { return first_; }

 private:
  std::vector<std::set<std::string>> keys_;  // of each open container, arrays' empty
  std::string message_key_;
  bool in_arguments_ = false;
  std::string argument_;
  std::optional<RepeatedKey> first_;
};

}  // namespace

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  const auto malformed = std::unexpected(std::string(kMalformedBridgeMessage));
  // nlohmann's parser keeps its own stack of open containers, so only the tree it builds
  // could be too deep; a container opened below the limit is dropped instead of built.
  bool too_deep = false;
  RepeatedKeyWatch repeated;
  const nlohmann::json::parser_callback_t guard = [&too_deep, &repeated](int depth, Event event,
                                                                         nlohmann::json& parsed) {
    const bool opens = event == Event::object_start || event == Event::array_start;
    if (opens && depth >= kMaxBridgeDepth) too_deep = true;
    if (!too_deep) repeated.see(depth, event, parsed);
    return !too_deep;
  };
  nlohmann::json message = nlohmann::json::parse(text, guard, false);
  if (too_deep || !message.is_object()) return malformed;
  const auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) return malformed;
  BridgeMessage parsed{.command = command->get<std::string>(), .arguments = nlohmann::json::object()};
  if (const auto& repeat = repeated.first()) {
    const std::string reason = fmt::format("duplicate field `{}`", repeat->key);
    if (repeat->argument) return std::unexpected(invalid_argument_text(parsed.command, *repeat->argument, reason));
    return std::unexpected(fmt::format("{}: {}", kMalformedBridgeMessage, reason));
  }
  if (const auto arguments = message.find("args"); arguments != message.end() && !arguments->is_null()) {
    parsed.arguments = std::move(*arguments);
  }
  return parsed;
}

}  // namespace orvek::shell
