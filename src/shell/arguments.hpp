// Reading a call's arguments by key, with the shell's refusal texts for missing or
// ill-typed values. Shared by the plug-ins and the program's dispatcher.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/channel.hpp"
#include "shell/invocation.hpp"

namespace orvek::shell {

template <typename T>
using Argument = std::expected<T, std::string>;  // the refusal text on failure

// Required: absent or null is refused, and so is another JSON kind.
Argument<std::string> string_argument(const Invocation& call, std::string_view key);
Argument<bool> bool_argument(const Invocation& call, std::string_view key);
Argument<std::vector<std::string>> string_list_argument(const Invocation& call, std::string_view key);
Argument<Channel> channel_argument(const Invocation& call, std::string_view key);
// A resource id: an unsigned number of at most 32 bits.
Argument<std::uint32_t> rid_argument(const Invocation& call, std::string_view key);
// Optional: absent or null is nothing; another kind than a string is refused.
Argument<std::optional<std::string>> optional_string_argument(const Invocation& call, std::string_view key);
// Optional: absent or null is nothing; another kind than an integer is refused.
Argument<std::optional<std::int64_t>> optional_integer_argument(const Invocation& call, std::string_view key);

// An object of options: absent or null reads as an empty object; another kind is refused.
Argument<std::reference_wrapper<const nlohmann::json>> options_argument(const Invocation& call, std::string_view key);
// A member of the options object read from argument `key`: absent or null is false or the
// empty text; another kind is refused, naming the member.
Argument<bool> option_flag(const Invocation& call, std::string_view key, const nlohmann::json& options,
                           std::string_view member);
Argument<std::string> option_text(const Invocation& call, std::string_view key, const nlohmann::json& options,
                                  std::string_view member);

}  // namespace orvek::shell
