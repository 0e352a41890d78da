// One row of the command table: a name, where the command runs, and how its arguments
// are read before its body runs. A later command is added with one line, e.g.
//
//   inline_command("set_setting", set_setting, arg::state, arg::text("key"), arg::text("value"))
//
// The body receives the values in the order of the argument list. It returns Result<T>
// (an error answers {code, message}), Result<void> or void (answers null), or a plain
// value that converts to JSON. The first argument that is missing or of the wrong kind
// answers the shell's plain refusal text, and the body does not run.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "shell/arguments.hpp"
#include "shell/channel.hpp"
#include "shell/invocation.hpp"
#include "shell/refusals.hpp"
#include "state/app_state.hpp"

namespace orvek {

// Where the command's body runs: at once on the calling thread (the GTK main thread), or
// as a task on a thread of its own that reads the arguments itself.
enum class Runs { inline_on_caller, as_task };

// Hands out the shared state; a command that takes it reads it before its arguments.
using StateSource = std::function<std::shared_ptr<AppState>()>;

// What an argument kind sees of the call.
struct CallContext {
  const shell::Invocation& call;
  const StateSource& state;
};

struct Command {
  std::string name;
  Runs runs;
  // Reads the arguments, runs the body and answers the call exactly once.
  std::function<void(const shell::Invocation& call, const StateSource& state)> run;
};

// A record argument's reader: the record, or the reason it is not one.
template <typename T>
using RecordRead = std::expected<T, std::string>;

// The value of a record argument: absent or null is refused as missing. (A key given twice
// anywhere in the page's text was refused by the bridge already.)
shell::Argument<std::reference_wrapper<const nlohmann::json>> record_value(const shell::Invocation& call,
                                                                           std::string_view key);

// The argument kinds of the table. Their refusals are the shell's texts.
namespace arg {

// The body takes `AppState&`; the call keeps the state alive until the body has returned,
// so a task still running when the window closes never sees it released. A body that
// hands the state on to work outliving it takes `std::shared_ptr<AppState>` instead.
struct StateHandle {
  std::shared_ptr<AppState> owner;
  operator AppState&() const { return *owner; }  // NOLINT(google-explicit-constructor)
  operator std::shared_ptr<AppState>() const { return owner; }  // NOLINT(google-explicit-constructor)
};
struct SharedState {
  using value_type = StateHandle;
  shell::Argument<value_type> read(const CallContext& context) const { return StateHandle{context.state()}; }
};
inline constexpr SharedState state{};

// A string; absent and null are refused.
struct Text {
  using value_type = std::string;
  std::string_view key;
  shell::Argument<value_type> read(const CallContext& context) const {
    return shell::string_argument(context.call, key);
  }
};
constexpr Text text(std::string_view key) { return {key}; }

// A string, or none when absent or null.
struct OptionalText {
  using value_type = std::optional<std::string>;
  std::string_view key;
  shell::Argument<value_type> read(const CallContext& context) const {
    return shell::optional_string_argument(context.call, key);
  }
};
constexpr OptionalText optional_text(std::string_view key) { return {key}; }

// true or false.
struct Boolean {
  using value_type = bool;
  std::string_view key;
  shell::Argument<value_type> read(const CallContext& context) const { return shell::bool_argument(context.call, key); }
};
constexpr Boolean boolean(std::string_view key) { return {key}; }

// An array of strings.
struct TextList {
  using value_type = std::vector<std::string>;
  std::string_view key;
  shell::Argument<value_type> read(const CallContext& context) const {
    return shell::string_list_argument(context.call, key);
  }
};
constexpr TextList text_list(std::string_view key) { return {key}; }

// A record read by its own strict reader, `RecordRead<T> reader(const nlohmann::json&)`;
// its refusal quotes the reader's reason.
template <typename Reader>
struct Record {
  using value_type = typename std::invoke_result_t<const Reader&, const nlohmann::json&>::value_type;
  std::string_view key;
  Reader reader;
  shell::Argument<value_type> read(const CallContext& context) const {
    auto value = record_value(context.call, key);
    if (!value) {
      return std::unexpected(std::move(value.error()));
    }
    auto record = reader(value->get());
    if (!record) {
      return std::unexpected(shell::invalid_argument_text(context.call.command, key, record.error()));
    }
    return std::move(*record);
  }
};
template <typename Reader>
constexpr Record<Reader> record(std::string_view key, Reader reader) {
  return {key, std::move(reader)};
}

// The page's channel reference "__CHANNEL__:<decimal id>", as an ordered sender of JSON
// messages; its end envelope goes when the body lets go of it.
struct Channel {
  using value_type = shell::Channel;
  std::string_view key;
  shell::Argument<value_type> read(const CallContext& context) const {
    return shell::channel_argument(context.call, key);
  }
};
constexpr Channel channel(std::string_view key) { return {key}; }

}  // namespace arg

namespace detail {

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

// A body's value as the responder takes it; records written as ordered_json keep their
// key order all the way to the page.
template <typename T>
nlohmann::ordered_json to_answer(T&& value) {
  return nlohmann::ordered_json(std::forward<T>(value));
}

// The answer to send: a value to resolve with, or an error object to reject with.
using Answer = std::expected<nlohmann::ordered_json, nlohmann::ordered_json>;

template <typename Body, typename Values>
Answer run_body(const Body& body, Values& values) {
  auto call_body = [&] {
    return std::apply([&](auto&... value) { return std::invoke(body, std::move(*value)...); }, values);
  };
  using Outcome = decltype(call_body());
  if constexpr (std::is_void_v<Outcome>) {
    call_body();
    return nullptr;
  } else if constexpr (IsResult<Outcome>::value) {
    Outcome outcome = call_body();
    if (!outcome) {
      return std::unexpected(serialize_error(outcome.error()));
    }
    if constexpr (std::is_void_v<typename Outcome::value_type>) {
      return nullptr;
    } else {
      return to_answer(std::move(*outcome));
    }
  } else {
    return to_answer(call_body());
  }
}

// Reads every argument in order, stopping at the first refusal.
template <typename... Specs>
std::optional<std::string> read_arguments(const CallContext& context, const std::tuple<Specs...>& specs,
                                          std::tuple<std::optional<typename Specs::value_type>...>& values) {
  std::optional<std::string> refusal;
  auto read_one = [&](const auto& spec, auto& slot) {
    auto value = spec.read(context);
    if (!value) {
      refusal = std::move(value.error());
      return false;
    }
    slot.emplace(std::move(*value));
    return true;
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    static_cast<void>((read_one(std::get<I>(specs), std::get<I>(values)) && ...));
  }(std::index_sequence_for<Specs...>{});
  return refusal;
}

template <typename Body, typename... Specs>
auto bind_command(Body body, Specs... specs) {
  return [body = std::move(body), specs = std::make_tuple(std::move(specs)...)](
             const shell::Invocation& call, const StateSource& state) {
    CallContext context{call, state};
    std::tuple<std::optional<typename Specs::value_type>...> values;
    if (auto refusal = read_arguments(context, specs, values)) {
      call.responder->reject(nlohmann::ordered_json(std::move(*refusal)));
      return;
    }
    Answer answer = run_body(body, values);
    values = {};  // an argument the body did not take over (a channel) ends before the answer
    if (answer) {
      call.responder->resolve(std::move(*answer));
    } else {
      call.responder->reject(std::move(answer.error()));
    }
  };
}

}  // namespace detail

template <typename Body, typename... Specs>
Command inline_command(std::string name, Body body, Specs... specs) {
  return {std::move(name), Runs::inline_on_caller, detail::bind_command(std::move(body), std::move(specs)...)};
}

template <typename Body, typename... Specs>
Command task_command(std::string name, Body body, Specs... specs) {
  return {std::move(name), Runs::as_task, detail::bind_command(std::move(body), std::move(specs)...)};
}

}  // namespace orvek
