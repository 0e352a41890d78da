/*
 * Builds the shell's refusal texts for bad call arguments and reads typed values out of one call's
 * JSON object. Each typed reader first finds the key through present, which refuses an absent key
 * as missing. It then checks the value's JSON kind and names both the expected and the actual kind
 * in the refusal. Only optional_text treats an absent key or a null value as no value rather than
 * a refusal.
 */
#include "app/argument_reader.hpp"

#include <fmt/format.h>

namespace orvek {
namespace {

// The refusal texts of the shell for bad arguments.
constexpr std::string_view kMissingArgument = "command {} is missing its argument {}";
// Filled in order with the command, the key, the expected kind, and the actual kind from
// kind_name.
constexpr std::string_view kWrongKind = "command {}: argument {} must be {}, not {}";
constexpr std::string_view kInvalidArgument = "command {}: argument {} is invalid: {}";

// Maps a JSON type to the wording used in refusals, article included, so the texts read as
// sentences.
std::string_view kind_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "text";
    case nlohmann::json::value_t::array:
      return "a list";
    case nlohmann::json::value_t::object:
      return "an object";
    // All three number kinds read the same, so a refusal never distinguishes integers from floats.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "a number";
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  // Binary and discarded values end up here.
  return "an unknown value";
}

}  // namespace

std::string ArgumentReader::missing(std::string_view key) const {
  // fmt::runtime is needed because the patterns are string_view constants, not compile-time format
  // strings.
  return fmt::format(fmt::runtime(kMissingArgument), command_, key);
}

std::string ArgumentReader::wrong_kind(std::string_view key, std::string_view expected,
                                       const nlohmann::json& got) const {
  return fmt::format(fmt::runtime(kWrongKind), command_, key, expected, kind_name(got));
}

std::string ArgumentReader::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format(fmt::runtime(kInvalidArgument), command_, key, reason);
}

// A null value is present here; only a missing key is refused.
Refusable<std::reference_wrapper<const nlohmann::json>> ArgumentReader::present(std::string_view key) const {
  auto found = arguments_.find(key);
  if (found == arguments_.end()) {
    return std::unexpected(missing(key));
  }
  return std::cref(*found);
}

Refusable<std::string> ArgumentReader::text(std::string_view key) const {
  auto value = present(key);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  // A null value passes present, so it is refused here as "not null" rather than as missing.
  if (!value->get().is_string()) {
    return std::unexpected(wrong_kind(key, "text", value->get()));
  }
  return value->get().get<std::string>();
}

// Looks the key up itself instead of through present, so an absent key is not refused.
Refusable<std::optional<std::string>> ArgumentReader::optional_text(std::string_view key) const {
  auto found = arguments_.find(key);
  if (found == arguments_.end() || found->is_null()) {
    return std::optional<std::string>();
  }
  if (!found->is_string()) {
    return std::unexpected(wrong_kind(key, "text or null", *found));
  }
  return found->get<std::string>();
}

Refusable<bool> ArgumentReader::boolean(std::string_view key) const {
  auto value = present(key);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  if (!value->get().is_boolean()) {
    return std::unexpected(wrong_kind(key, "true or false", value->get()));
  }
  return value->get().get<bool>();
}

// The first non-string element refuses the whole list, and no partial list is returned.
Refusable<std::vector<std::string>> ArgumentReader::text_list(std::string_view key) const {
  auto value = present(key);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  const nlohmann::json& list = value->get();
  if (!list.is_array()) {
    return std::unexpected(wrong_kind(key, "a list of texts", list));
  }
  std::vector<std::string> texts;
  texts.reserve(list.size());
  for (const auto& element : list) {
    if (!element.is_string()) {
      // For example, ["a", 3] under key tags of command X gives "command X: argument tags must be
      // a list of texts, not a list holding a number".
      return std::unexpected(
          fmt::format(fmt::runtime(kWrongKind), command_, key, "a list of texts",
                      fmt::format("a list holding {}", kind_name(element))));
    }
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

}  // namespace orvek
