/*
 * Converts chat records to and from JSON. Readers parse a stored column text with the strict
 * parser and rebuild citations or tool names; writers build ordered objects whose key order
 * follows the order of assignment. read_citations accepts each citation as an object or a
 * six-element array and gives none for the whole list as soon as one element fails, and read_tools
 * likewise gives an empty list. compact turns the built values into the text stored in rows, so
 * citations_text and tools_text produce what the readers parse back.
 */
#include "db/repo/stored_json.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "core/strict_json.hpp"

namespace orvek::db {

namespace {

using Json = nlohmann::ordered_json;

// A citation's own keys must be unique; the values of keys that are skipped are not looked
// into. The top-level value counts as the first level.
constexpr StrictJsonOptions kStoredJson{.unique_keys_only_at_level = 2, .maximum_depth = 127};

// The parse error is dropped; callers learn only that the text is unreadable.
std::optional<Json> parse_stored(std::string_view text) {
  auto parsed = parse_strict_json(text, kStoredJson);
  if (!parsed) {
    return std::nullopt;
  }
  return std::move(*parsed);
}

std::optional<std::uint64_t> as_index(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  return std::nullopt;  // negative, fractional, exponent or not a number
}

// A page: an integer in the signed 64-bit range, or null (none).
bool read_page(const Json& value, std::optional<std::int64_t>& page) {
  if (value.is_null()) {
    page.reset();
    return true;
  }
  // Only negative integers reach this branch, since the parser stores non-negative ones as
  // unsigned.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    page = value.get<std::int64_t>();
    return true;
  }
  // A non-negative page must fit int64: 9223372036854775807 is accepted and 9223372036854775808 is
  // refused.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    page = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return true;
  }
  return false;
}

// Null clears url, a string sets it, and any other type fails the whole citation.
bool read_url(const Json& value, std::optional<std::string>& url) {
  if (value.is_null()) {
    url.reset();
    return true;
  }
  if (!value.is_string()) return false;
  url = value.get<std::string>();
  return true;
}

bool read_string(const Json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

std::optional<Citation> citation_from_object(const Json& object) {
  Citation citation;
  const auto index = object.find("index");
  const auto document_id = object.find("documentId");
  const auto document_name = object.find("documentName");
  const auto snippet = object.find("snippet");
  // All four required keys must be present before any is read; page and url are read only when
  // present, and other keys are never looked at.
  if (index == object.end() || document_id == object.end() || document_name == object.end() || snippet == object.end()) {
    return std::nullopt;
  }
  const auto number = as_index(*index);
  if (!number || !read_string(*document_id, citation.document_id) ||
      !read_string(*document_name, citation.document_name) || !read_string(*snippet, citation.snippet)) {
    return std::nullopt;
  }
  citation.index = *number;
  if (const auto page = object.find("page"); page != object.end() && !read_page(*page, citation.page)) {
    return std::nullopt;
  }
  if (const auto url = object.find("url"); url != object.end() && !read_url(*url, citation.url)) {
    return std::nullopt;
  }
  return citation;
}

std::optional<Citation> citation_from_array(const Json& array) {
  // The array form has no optional members: page at position 3 and url at position 5 must be
  // present, with null meaning none.
  if (array.size() != 6) {
    return std::nullopt;
  }
  Citation citation;
  const auto number = as_index(array[0]);
  if (!number || !read_string(array[1], citation.document_id) || !read_string(array[2], citation.document_name) ||
      !read_page(array[3], citation.page) || !read_string(array[4], citation.snippet) ||
      !read_url(array[5], citation.url)) {
    return std::nullopt;
  }
  citation.index = *number;
  return citation;
}

// The JSON writer gives a text that reads back to the same number, a whole value as 12.0;
// JSON has no form for infinities and NaN.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Indent -1 gives a single line; ensure_ascii is off so non-ASCII stays UTF-8, and invalid UTF-8
// is replaced with U+FFFD instead of throwing.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::optional<std::vector<Citation>> read_citations(const std::optional<std::string>& text) {
  if (!text) {
    return std::nullopt;
  }
  const auto root = parse_stored(*text);
  if (!root || !root->is_array()) {
    return std::nullopt;
  }
  std::vector<Citation> citations;
  for (const Json& element : *root) {
    std::optional<Citation> citation;
    // An element that is neither an object nor an array leaves citation empty and so makes the
    // whole text unreadable.
    if (element.is_object()) {
      citation = citation_from_object(element);
    } else if (element.is_array()) {
      citation = citation_from_array(element);
    }
    if (!citation) {
      return std::nullopt;
    }
    citations.push_back(std::move(*citation));
  }
  // An empty JSON array gives an empty list, not none.
  return citations;
}

std::vector<std::string> read_tools(const std::string& text) {
  const auto root = parse_stored(text);
  if (!root || !root->is_array()) {
    return {};
  }
  std::vector<std::string> tools;
  for (const Json& element : *root) {
    // One non-string element discards the strings already collected.
    if (!element.is_string()) {
      return {};
    }
    tools.push_back(element.get<std::string>());
  }
  return tools;
}

nlohmann::ordered_json serialize_citation(const Citation& citation) {
  nlohmann::ordered_json out;
  out["index"] = citation.index;
  out["documentId"] = citation.document_id;
  out["documentName"] = citation.document_name;
  out["page"] = citation.page ? nlohmann::ordered_json(*citation.page) : nlohmann::ordered_json(nullptr);
  out["snippet"] = citation.snippet;
  if (citation.url) {
    out["url"] = *citation.url;
  }
  return out;
}

nlohmann::ordered_json serialize_chat_message(const ChatMessage& message) {
  nlohmann::ordered_json out;
  out["id"] = message.id;
  out["conversationId"] = message.conversation_id;
  out["role"] = message.role;
  out["content"] = message.content;
  out["reasoning"] = text_or_null(message.reasoning);
  // Set to an empty array first, so a message without citations writes [] rather than null.
  out["citations"] = nlohmann::ordered_json::array();
  for (const Citation& citation : message.citations) {
    out["citations"].push_back(serialize_citation(citation));
  }
  out["tokensPerSec"] = message.tokens_per_sec ? finite_or_null(*message.tokens_per_sec) : Json(nullptr);
  if (message.web_query) {
    out["webQuery"] = *message.web_query;
  }
  out["createdAt"] = message.created_at;
  return out;
}

nlohmann::ordered_json serialize_conversation(const Conversation& conversation) {
  Json out;
  out["id"] = conversation.id;
  out["title"] = conversation.title;
  out["assistantId"] = text_or_null(conversation.assistant_id);
  out["modelId"] = text_or_null(conversation.model_id);
  out["webSearch"] = conversation.web_search;
  out["createdAt"] = conversation.created_at;
  out["updatedAt"] = conversation.updated_at;
  return out;
}

nlohmann::ordered_json serialize_assistant(const Assistant& assistant) {
  Json out;
  out["id"] = assistant.id;
  out["name"] = assistant.name;
  out["description"] = assistant.description;
  out["avatar"] = assistant.avatar;
  out["systemPrompt"] = assistant.system_prompt;
  out["modelId"] = text_or_null(assistant.model_id);
  out["temperature"] = finite_or_null(assistant.temperature);
  out["topP"] = finite_or_null(assistant.top_p);
  out["maxTokens"] = assistant.max_tokens;
  out["useKnowledge"] = assistant.use_knowledge;
  out["tools"] = assistant.tools;
  out["isPreset"] = assistant.is_preset;
  out["createdAt"] = assistant.created_at;
  out["updatedAt"] = assistant.updated_at;
  return out;
}

std::string tools_text(const std::vector<std::string>& tools) { return compact(Json(tools)); }

// An empty list stores nothing, so reading the column back gives none rather than an empty list.
std::optional<std::string> citations_text(const std::vector<Citation>& citations) {
  if (citations.empty()) {
    return std::nullopt;
  }
  Json array = Json::array();
  for (const Citation& citation : citations) {
    array.push_back(serialize_citation(citation));
  }
  return compact(array);
}

}  // namespace orvek::db
