/*
 * Turns a page argument of the form "__CHANNEL__:<digits>" into a Channel whose copies all share
 * one heap State holding the sink, the callback id, the next index and an ended flag under one
 * mutex. send wraps each message as {index, message} and passes it to the sink. finish, called
 * directly or by the State's destructor when the last copy is dropped, delivers a single {index,
 * end} envelope.
 */
#include "shell/channel.hpp"

#include <charconv>
#include <mutex>

namespace orvek::shell {

struct Channel::State {
  std::uint64_t id = 0;
  std::shared_ptr<ChannelSink> sink;
  std::mutex mutex;
  std::uint64_t next_index = 0;  // guarded by mutex
  bool ended = false;            // guarded by mutex

  bool send(nlohmann::ordered_json message) {
    std::lock_guard hold(mutex);
    // Once ended, a message is refused without using up an index, so the end envelope's index
    // stays equal to the number of messages wrapped.
    if (ended) return false;
    nlohmann::ordered_json envelope = {{"index", next_index}, {"message", std::move(message)}};
    // The index advances before the sink answers, so a message the sink drops still uses its
    // number.
    ++next_index;
    return sink->deliver(id, std::move(envelope));
  }

  void finish() {
    std::lock_guard hold(mutex);
    if (ended) return;
    ended = true;
    sink->deliver(id, nlohmann::ordered_json{{"index", next_index}, {"end", true}});
  }

  // Runs when the last Channel copy releases the State, so a channel that was never finished still
  // sends its end envelope.
  ~State() { finish(); }
};

std::expected<Channel, std::string> Channel::from_argument(const nlohmann::json& value,
                                                           std::shared_ptr<ChannelSink> sink) {
  const auto invalid = std::unexpected(std::string(kInvalidChannelValue));
  if (!value.is_string() || sink == nullptr) return invalid;
  const auto& text = value.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return invalid;
  const std::string_view digits = std::string_view(text).substr(kChannelPrefix.size());
  if (digits.empty()) return invalid;
  // Only digits pass this check: "__CHANNEL__:12" reads as 12, while "+12", " 12" and "1a" are
  // refused.
  for (char c : digits) {
    if (c < '0' || c > '9') return invalid;
  }
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // An id of 20 or more digits beyond 18446744073709551615 yields result_out_of_range and is
  // refused.
  if (error != std::errc{} || end != digits.data() + digits.size()) return invalid;

  auto state = std::make_shared<State>();
  state->id = id;
  state->sink = std::move(sink);
  return Channel(std::move(state));
}

Channel::Channel(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::uint64_t Channel::id() const { return state_->id; }

bool Channel::send(nlohmann::ordered_json message) const { return state_->send(std::move(message)); }

void Channel::finish() const { state_->finish(); }

}  // namespace orvek::shell
