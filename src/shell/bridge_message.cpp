#include "shell/bridge_message.hpp"

#include <utility>

namespace orvek::shell {

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  // nlohmann's parser keeps its own stack of open containers, so only the tree it builds
  // could be too deep; a container opened below the limit is dropped instead of built.
  bool too_deep = false;
  const nlohmann::json::parser_callback_t guard = [&too_deep](int enclosing, nlohmann::json::parse_event_t event,
                                                              nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    if (opens && enclosing >= kMaxBridgeDepth) too_deep = true;
    return !too_deep;
  };
  nlohmann::json message = nlohmann::json::parse(text, guard, false);
  if (too_deep || !message.is_object()) return std::nullopt;
  const auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) return std::nullopt;
  BridgeMessage parsed{.command = command->get<std::string>(), .arguments = nlohmann::json::object()};
  if (const auto arguments = message.find("args"); arguments != message.end() && !arguments->is_null()) {
    parsed.arguments = std::move(*arguments);
  }
  return parsed;
}

}  // namespace orvek::shell
