/*
 * Reads an Assistant record from a JSON value. A value that is not an object is refused with a
 * message naming its JSON type. Otherwise a FieldReader copies each known key into a
 * default-constructed record.
 */
#include "commands/chat/assistant_reader.hpp"

#include <fmt/format.h>

#include "commands/record_fields.hpp"

namespace orvek::commands::chat {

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
  // All the read calls above run first; a refusal recorded by the reader is then returned in place
  // of the partly filled record.
  if (read.refusal()) return std::unexpected(*read.refusal());
  return assistant;
}

}  // namespace orvek::commands::chat
