#include "shell/bridge_message.hpp"

#include <set>
#include <utility>

namespace orvek::shell {

namespace {

// Follows the parse for the keys that an argument given as an object repeats. Depths are
// nlohmann's: the message's keys are at 1, the arguments' at 2, an argument object's at 3.
class RepeatedKeyWatch {
 public:
  void see(int depth, nlohmann::json::parse_event_t event, const nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::key) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (depth == 1) {
        message_key_ = key;
        if (key == "args") repeated_.clear();
      } else if (depth == 2 && in_arguments_) {
        argument_ = key;
        repeated_.erase(key);
      } else if (depth == 3 && in_argument_object_ && !keys_.insert(key).second) {
        repeated_.emplace(argument_, key);
      }
    } else if (event == Event::object_start || event == Event::array_start) {
      const bool object = event == Event::object_start;
      if (depth == 1) in_arguments_ = object && message_key_ == "args";
      if (depth == 2) {
        in_argument_object_ = object && in_arguments_;
        keys_.clear();
      }
    }
  }

  RepeatedKeys take() { return std::move(repeated_); }

 private:
  std::string message_key_;
  std::string argument_;
  bool in_arguments_ = false;
  bool in_argument_object_ = false;
  std::set<std::string> keys_;
  RepeatedKeys repeated_;
};

}  // namespace

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  // nlohmann's parser keeps its own stack of open containers, so only the tree it builds
  // could be too deep; a container opened below the limit is dropped instead of built.
  bool too_deep = false;
  RepeatedKeyWatch repeated;
  const nlohmann::json::parser_callback_t guard = [&too_deep, &repeated](int depth, nlohmann::json::parse_event_t event,
                                                                         nlohmann::json& parsed) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    if (opens && depth >= kMaxBridgeDepth) too_deep = true;
    if (!too_deep) repeated.see(depth, event, parsed);
    return !too_deep;
  };
  nlohmann::json message = nlohmann::json::parse(text, guard, false);
  if (too_deep || !message.is_object()) return std::nullopt;
  const auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) return std::nullopt;
  BridgeMessage parsed{
      .command = command->get<std::string>(), .arguments = nlohmann::json::object(), .repeated_keys = {}};
  if (const auto arguments = message.find("args"); arguments != message.end() && !arguments->is_null()) {
    parsed.arguments = std::move(*arguments);
    parsed.repeated_keys = repeated.take();
  }
  return parsed;
}

}  // namespace orvek::shell
