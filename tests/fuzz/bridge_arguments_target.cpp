// Fuzz target for what the bridge reads of the page: the message text, then every argument
// reader of the shell on every key of the arguments and on the keys the plug-ins read. Any
// text is a call or the refusal, and any value a value or the readers' refusal text, never
// a crash or an exception. A text taken as a call gives no key twice anywhere, which the
// strict reader (refusing any repeated key) confirms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/strict_json.hpp"
#include "shell/arguments.hpp"
#include "shell/bridge_message.hpp"
#include "shell/message_buttons.hpp"
#include "shell/refusals.hpp"

namespace {

using namespace orvek::shell;

void require(bool holds) {
  if (!holds) std::abort();
}

// A refusal names the command and the key, as the shell's texts do.
template <typename T>
void check(const Argument<T>& read, const Invocation& call, std::string_view key) {
  if (!read) require(read.error().starts_with("invalid args `" + std::string(key) + "` for command `" + call.command));
}

class DroppingSink final : public ChannelSink {
 public:
  bool deliver(std::uint64_t, nlohmann::ordered_json) override { return false; }
};

void read_everything(const Invocation& call, std::string_view key) {
  check(string_argument(call, key), call, key);
  check(bool_argument(call, key), call, key);
  check(string_list_argument(call, key), call, key);
  check(optional_string_argument(call, key), call, key);
  check(optional_integer_argument(call, key), call, key);
  check(channel_argument(call, key), call, key);
  const auto options = options_argument(call, key);
  check(options, call, key);
  if (!options) return;
  for (std::string_view member : {"directory", "multiple", "title", "defaultPath"}) {
    check(option_flag(call, key, options->get(), member), call, key);
    check(option_text(call, key, options->get(), member), call, key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = parse_bridge_message(text);
  if (!message) {
    require(message.error().starts_with("malformed bridge message") || message.error().starts_with("invalid args `"));
    return 0;
  }
  // The bridge's parser passes over a byte order mark; the strict reader refuses one.
  if (!text.starts_with("\xEF\xBB\xBF")) {
    require(orvek::parse_strict_json(text, {.maximum_depth = kMaxBridgeDepth}).has_value());
  }
  const Invocation call{.command = std::move(message->command), .arguments = std::move(message->arguments),
                        .responder = nullptr, .channels = std::make_shared<DroppingSink>()};
  std::vector<std::string> keys{"options", "buttons", "code", "onEvent", "message", "url"};
  if (call.arguments.is_object()) {
    for (const auto& [key, value] : call.arguments.items()) keys.push_back(key);
  }
  for (const std::string& key : keys) read_everything(call, key);
  const auto buttons = call.arguments.is_object() ? call.arguments.find("buttons") : call.arguments.end();
  const auto decoded = decode_message_buttons(buttons != call.arguments.end() ? *buttons : nlohmann::json());
  require(!decoded || decoded->dismiss_index < decoded->labels.size());
  return 0;
}
