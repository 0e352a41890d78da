#include "commands/chat/assistant_reader.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace orvek::commands::chat {

namespace {

using Json = nlohmann::json;

enum class Need { required, optional };

// Reads one field after another; after the first refusal every later read does nothing.
class FieldReader {
 public:
  explicit FieldReader(const Json& object) : object_(object) {}

  const std::optional<std::string>& refusal() const { return refusal_; }

  void text(std::string_view key, std::string& out, Need need = Need::optional) {
    const Json* value = find(key, need);
    if (value == nullptr) return;
    if (!value->is_string()) return refuse(key, *value, "a string");
    out = value->get<std::string>();
  }

  void text_or_null(std::string_view key, std::optional<std::string>& out) {
    const Json* value = find(key, Need::optional);
    if (value == nullptr || value->is_null()) return;
    if (!value->is_string()) return refuse(key, *value, "a string or null");
    out = value->get<std::string>();
  }

  void number(std::string_view key, double& out) {
    const Json* value = find(key, Need::required);
    if (value == nullptr) return;
    if (!value->is_number()) return refuse(key, *value, "a number");
    out = value->get<double>();
  }

  void integer(std::string_view key, std::int64_t& out, Need need = Need::optional) {
    const Json* value = find(key, need);
    if (value == nullptr) return;
    // The parser keeps a number with a fraction or an exponent, or one beyond 64 bits, as
    // a floating-point value, so 7.0 and 1e3 are refused here.
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const bool fits =
        value->is_number_integer() && (!value->is_number_unsigned() || value->get<std::uint64_t>() <= kLargest);
    if (!fits) return refuse(key, *value, "a signed 64-bit integer without a fraction or an exponent");
    out = value->get<std::int64_t>();
  }

  void boolean(std::string_view key, bool& out) {
    const Json* value = find(key, Need::optional);
    if (value == nullptr) return;
    if (!value->is_boolean()) return refuse(key, *value, "a boolean");
    out = value->get<bool>();
  }

  void texts(std::string_view key, std::vector<std::string>& out) {
    const Json* value = find(key, Need::optional);
    if (value == nullptr) return;
    if (!value->is_array()) return refuse(key, *value, "an array of strings");
    std::vector<std::string> items;
    for (const Json& item : *value) {
      if (!item.is_string()) return refuse(key, *value, "an array of strings");
      items.push_back(item.get<std::string>());
    }
    out = std::move(items);
  }

 private:
  // The value of a present key; nullptr when absent (a refusal if required) or after a refusal.
  const Json* find(std::string_view key, Need need) {
    if (refusal_) return nullptr;
    const auto it = object_.find(key);
    if (it == object_.end()) {
      if (need == Need::required) refusal_ = fmt::format("missing field `{}`", key);
      return nullptr;
    }
    return &*it;
  }

  void refuse(std::string_view key, const Json& value, std::string_view expected) {
    refusal_ = fmt::format("invalid type for field `{}`: {}, expected {}", key, value.type_name(), expected);
  }

  const Json& object_;
  std::optional<std::string> refusal_;
};

}  // namespace

std::expected<db::Assistant, std::string> read_assistant(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected(fmt::format("invalid type: {}, expected struct Assistant", value.type_name()));
  }
  db::Assistant assistant;  // the defaults of the keys that may be missing
  FieldReader read(value);
  read.text("id", assistant.id);
  read.text("name", assistant.name, Need::required);
  read.text("description", assistant.description);
  read.text("avatar", assistant.avatar);
  read.text("systemPrompt", assistant.system_prompt);
  read.text_or_null("modelId", assistant.model_id);
  read.number("temperature", assistant.temperature);
  read.number("topP", assistant.top_p);
  read.integer("maxTokens", assistant.max_tokens, Need::required);
  read.boolean("useKnowledge", assistant.use_knowledge);
  read.texts("tools", assistant.tools);
  read.boolean("isPreset", assistant.is_preset);
  read.integer("createdAt", assistant.created_at);
  read.integer("updatedAt", assistant.updated_at);
  if (read.refusal()) return std::unexpected(*read.refusal());
  return assistant;
}

}  // namespace orvek::commands::chat
