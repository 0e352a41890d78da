#include "db/repo/stored_json.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvek::db {

namespace {

using Json = nlohmann::json;
constexpr int kMaximumDepth = 127;  // the top-level value counts as the first level

// Builds the value like nlohmann's own parser, but refuses a repeated key in an element of
// the top-level array and a value nested deeper than kMaximumDepth.
class StrictBuilder {
 public:
  explicit StrictBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& name) {
    // A citation's own keys must be unique; values of keys that are skipped are not looked into.
    if (stack_.size() == 2 && stack_.back()->contains(name)) {
      return false;
    }
    pending_key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    if (static_cast<int>(stack_.size()) >= kMaximumDepth) {
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> stack_;
  std::string pending_key_;
};

std::optional<Json> parse_strict(const std::string& text) {
  // Only JSON's own four white-space characters may surround the value; nlohmann would
  // also skip a byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::nullopt;
  }
  Json root;
  StrictBuilder builder(root);
  try {
    if (!Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return root;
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
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    page = value.get<std::int64_t>();
    return true;
  }
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    page = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return true;
  }
  return false;
}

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

}  // namespace

std::optional<std::vector<Citation>> read_citations(const std::optional<std::string>& text) {
  if (!text) {
    return std::nullopt;
  }
  const auto root = parse_strict(*text);
  if (!root || !root->is_array()) {
    return std::nullopt;
  }
  std::vector<Citation> citations;
  for (const Json& element : *root) {
    std::optional<Citation> citation;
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
  return citations;
}

std::vector<std::string> read_tools(const std::string& text) {
  const auto root = parse_strict(text);
  if (!root || !root->is_array()) {
    return {};
  }
  std::vector<std::string> tools;
  for (const Json& element : *root) {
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
  out["reasoning"] = message.reasoning ? nlohmann::ordered_json(*message.reasoning) : nlohmann::ordered_json(nullptr);
  out["citations"] = nlohmann::ordered_json::array();
  for (const Citation& citation : message.citations) {
    out["citations"].push_back(serialize_citation(citation));
  }
  out["tokensPerSec"] = message.tokens_per_sec && std::isfinite(*message.tokens_per_sec)
                            ? nlohmann::ordered_json(*message.tokens_per_sec)
                            : nlohmann::ordered_json(nullptr);
  if (message.web_query) {
    out["webQuery"] = *message.web_query;
  }
  out["createdAt"] = message.created_at;
  return out;
}

std::optional<std::string> citations_text(const std::vector<Citation>& citations) {
  if (citations.empty()) {
    return std::nullopt;
  }
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const Citation& citation : citations) {
    array.push_back(serialize_citation(citation));
  }
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orvek::db
