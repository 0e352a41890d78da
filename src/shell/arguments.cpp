/*
 * Each reader looks up one key in a call's JSON arguments and returns either the typed value or
 * the refusal text built by missing_argument_text or invalid_argument_text, which the caller hands
 * back to the page. Required readers check in one order: absent or null first, then the JSON kind,
 * then any range. Optional readers return an empty value where required ones refuse. Options are
 * read in two steps: options_argument yields the object once, then option_flag and option_text
 * read its members and name the outer key in any refusal.
 */
#include "shell/arguments.hpp"

#include <cstdint>

#include "shell/refusals.hpp"

namespace orvek::shell {
namespace {

// Arguments that are not an object, such as an array, make every key read as absent, so the caller
// reports it missing rather than ill-typed; a null value counts as absent too.
const nlohmann::json* find_value(const Invocation& call, std::string_view key) {
  if (!call.arguments.is_object()) return nullptr;
  const auto it = call.arguments.find(key);
  if (it == call.arguments.end() || it->is_null()) return nullptr;
  return &*it;
}

const nlohmann::json* find_member(const nlohmann::json& options, std::string_view member) {
  const auto it = options.find(member);
  if (it == options.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

Argument<std::string> string_argument(const Invocation& call, std::string_view key) {
  const auto* value = find_value(call, key);
  if (value == nullptr) return std::unexpected(missing_argument_text(call.command, key));
  if (!value->is_string()) return std::unexpected(invalid_argument_text(call.command, key, "expected a string"));
  return value->get<std::string>();
}

Argument<std::uint32_t> rid_argument(const Invocation& call, std::string_view key) {
  const auto* value = find_value(call, key);
  if (value == nullptr) return std::unexpected(missing_argument_text(call.command, key));
  // nlohmann stores non-negative integers as unsigned and negative ones as signed, so 7 passes,
  // while -1, 2.0 and 4294967296 (one past UINT32_MAX) are all refused before the narrowing get.
  if (!value->is_number_unsigned() || value->get<std::uint64_t>() > UINT32_MAX) {
    return std::unexpected(invalid_argument_text(call.command, key, "expected a resource id"));
  }
  return value->get<std::uint32_t>();
}

Argument<bool> bool_argument(const Invocation& call, std::string_view key) {
  const auto* value = find_value(call, key);
  if (value == nullptr) return std::unexpected(missing_argument_text(call.command, key));
  if (!value->is_boolean()) return std::unexpected(invalid_argument_text(call.command, key, "expected a boolean"));
  return value->get<bool>();
}

Argument<std::vector<std::string>> string_list_argument(const Invocation& call, std::string_view key) {
  const auto* value = find_value(call, key);
  if (value == nullptr) return std::unexpected(missing_argument_text(call.command, key));
  // Built once so that a non-array value and any non-string item give the same text; one bad item
  // refuses the whole list, while an empty array yields an empty list.
  const auto refused = std::unexpected(invalid_argument_text(call.command, key, "expected an array of strings"));
  if (!value->is_array()) return refused;
  std::vector<std::string> items;
  for (const auto& item : *value) {
    if (!item.is_string()) return refused;
    items.push_back(item.get<std::string>());
  }
  return items;
}

Argument<Channel> channel_argument(const Invocation& call, std::string_view key) {
  const auto* value = find_value(call, key);
  if (value == nullptr) return std::unexpected(missing_argument_text(call.command, key));
  auto channel = Channel::from_argument(*value, call.channels);
  if (!channel) return std::unexpected(invalid_argument_text(call.command, key, channel.error()));
  return std::move(*channel);
}

Argument<std::optional<std::string>> optional_string_argument(const Invocation& call, std::string_view key) {
  const auto* value = find_value(call, key);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(invalid_argument_text(call.command, key, "expected a string"));
  return std::optional<std::string>(value->get<std::string>());
}

Argument<std::optional<std::int64_t>> optional_integer_argument(const Invocation& call, std::string_view key) {
  const auto* value = find_value(call, key);
  if (value == nullptr) return std::optional<std::int64_t>();
  // is_number_integer also holds for unsigned values, so an unsigned number above INT64_MAX, such
  // as 9223372036854775808, is caught here because it would not fit the signed get below; floats
  // fail the kind check.
  const bool too_large = value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX;
  if (!value->is_number_integer() || too_large) {
    return std::unexpected(invalid_argument_text(call.command, key, "expected an integer"));
  }
  return std::optional<std::int64_t>(value->get<std::int64_t>());
}

Argument<std::reference_wrapper<const nlohmann::json>> options_argument(const Invocation& call, std::string_view key) {
  // Static, so the returned reference stays valid after this call; otherwise the reference points
  // into call.arguments and lives only as long as the call does.
  static const nlohmann::json kNoOptions = nlohmann::json::object();
  const auto* value = find_value(call, key);
  if (value == nullptr) return std::cref(kNoOptions);
  if (!value->is_object()) return std::unexpected(invalid_argument_text(call.command, key, "expected an object"));
  return std::cref(*value);
}

Argument<bool> option_flag(const Invocation& call, std::string_view key, const nlohmann::json& options,
                           std::string_view member) {
  const auto* value = find_member(options, member);
  if (value == nullptr) return false;
  // The refusal names the outer argument key, with the member's name at the start of the reason.
  if (!value->is_boolean()) {
    return std::unexpected(invalid_argument_text(call.command, key, std::string(member) + " must be a boolean"));
  }
  return value->get<bool>();
}

Argument<std::string> option_text(const Invocation& call, std::string_view key, const nlohmann::json& options,
                                  std::string_view member) {
  const auto* value = find_member(options, member);
  if (value == nullptr) return std::string();
  if (!value->is_string()) {
    return std::unexpected(invalid_argument_text(call.command, key, std::string(member) + " must be a string"));
  }
  return value->get<std::string>();
}

}  // namespace orvek::shell
