/*
 * Implements FieldReader's strict reads. Each read first calls find, which stops all work once a
 * refusal is recorded and records a missing required key. A type check follows, and any mismatch
 * goes to refuse, so `out` is written only when the value fits.
 */
#include "commands/record_fields.hpp"

#include <limits>

#include <fmt/format.h>

namespace orvek::commands {

using Json = nlohmann::json;

void FieldReader::text(std::string_view key, std::string& out, Need need) {
  const Json* value = find(key, need);
  if (value == nullptr) return;
  // refuse returns void, so `return refuse(...)` records the refusal and leaves `out` untouched.
  if (!value->is_string()) return refuse(key, *value, "a string");
  out = value->get<std::string>();
}

void FieldReader::text_or_null(std::string_view key, std::optional<std::string>& out) {
  const Json* value = find(key, Need::optional);
  // An explicit null is handled like an absent key: no refusal, and `out` keeps its value.
  if (value == nullptr || value->is_null()) return;
  if (!value->is_string()) return refuse(key, *value, "a string or null");
  out = value->get<std::string>();
}

void FieldReader::number(std::string_view key, double& out) {
  const Json* value = find(key, Need::required);
  if (value == nullptr) return;
  // is_number also accepts integer JSON values, so 3 is read as 3.0.
  if (!value->is_number()) return refuse(key, *value, "a number");
  out = value->get<double>();
}

void FieldReader::integer(std::string_view key, std::int64_t& out, Need need) {
  const Json* value = find(key, need);
  if (value == nullptr) return;
  // The parser keeps a number with a fraction or an exponent, or one beyond 64 bits, as
  // a floating-point value, so 7.0 and 1e3 are refused here.
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Example: 9223372036854775808 is parsed as unsigned and exceeds kLargest, so it is refused; −5
  // is an integer but not unsigned, so it fits.
  const bool fits =
      value->is_number_integer() && (!value->is_number_unsigned() || value->get<std::uint64_t>() <= kLargest);
  if (!fits) return refuse(key, *value, "a signed 64-bit integer without a fraction or an exponent");
  out = value->get<std::int64_t>();
}

void FieldReader::boolean(std::string_view key, bool& out) {
  const Json* value = find(key, Need::optional);
  if (value == nullptr) return;
  if (!value->is_boolean()) return refuse(key, *value, "a boolean");
  out = value->get<bool>();
}

void FieldReader::texts(std::string_view key, std::vector<std::string>& out) {
  const Json* value = find(key, Need::optional);
  if (value == nullptr) return;
  if (!value->is_array()) return refuse(key, *value, "an array of strings");
  std::vector<std::string> items;
  for (const Json& item : *value) {
    // The first non-string item refuses the whole array. Items are gathered in a separate vector,
    // so `out` stays as it was.
    if (!item.is_string()) return refuse(key, *value, "an array of strings");
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
}

// The value of a present key; nullptr when absent (a refusal if required) or after a refusal.
const Json* FieldReader::find(std::string_view key, Need need) {
  // Once a refusal is set, every later read returns here and the first message stands.
  if (refusal_) return nullptr;
  const auto it = object_.find(key);
  if (it == object_.end()) {
    // An absent optional key records nothing.
    if (need == Need::required) refusal_ = fmt::format("missing field `{}`", key);
    return nullptr;
  }
  // The pointer refers into the caller's object, which must outlive the reader.
  return &*it;
}

void FieldReader::refuse(std::string_view key, const Json& value, std::string_view expected) {
  // type_name gives the JSON type of the value, such as "number" or "array".
  refusal_ = fmt::format("invalid type for field `{}`: {}, expected {}", key, value.type_name(), expected);
}

}  // namespace orvek::commands
