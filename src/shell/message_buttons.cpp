/*
 * Decodes the page's "buttons" argument into the labels to show and the label to answer when the
 * dialog is dismissed, and builds case-blind glob patterns for dialog filter extensions. A named
 * set maps to fixed labels. A one-key object supplies custom labels and must give exactly as many
 * as its set needs. Any other shape fails with a reason text that the caller wraps as an argument
 * refusal.
 */
#include "shell/message_buttons.hpp"

namespace orvek::shell {
namespace {

std::expected<std::vector<std::string>, std::string> labels_of(const nlohmann::json& value, std::size_t count) {
  // The count must match exactly, so "OkCancelCustom" with three labels fails with "expected 2
  // labels".
  if (!value.is_array() || value.size() != count) return std::unexpected("expected " + std::to_string(count) + " labels");
  std::vector<std::string> labels;
  for (const auto& label : value) {
    if (!label.is_string()) return std::unexpected(std::string("button labels must be strings"));
    labels.push_back(label.get<std::string>());
  }
  return labels;
}

}  // namespace

std::expected<MessageButtons, std::string> decode_message_buttons(const nlohmann::json& value) {
  // In every set the dismiss answer is the last label: "Ok" alone, otherwise "Cancel" or "No".
  if (value.is_null()) return MessageButtons{{"Ok"}, 0};
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    if (name == "Ok") return MessageButtons{{"Ok"}, 0};
    if (name == "OkCancel") return MessageButtons{{"Ok", "Cancel"}, 1};
    if (name == "YesNo") return MessageButtons{{"Yes", "No"}, 1};
    if (name == "YesNoCancel") return MessageButtons{{"Yes", "No", "Cancel"}, 2};
    return std::unexpected("unknown button set " + name);
  }
  // Exactly one key is allowed, so {"OkCustom": "Go", "x": 1} fails with "expected a button set".
  if (value.is_object() && value.size() == 1) {
    const auto first = value.begin();
    const std::string& key = first.key();
    const nlohmann::json& inner = first.value();
    if (key == "OkCustom") {
      if (!inner.is_string()) return std::unexpected(std::string("button labels must be strings"));
      return MessageButtons{{inner.get<std::string>()}, 0};
    }
    if (key == "OkCancelCustom") {
      auto labels = labels_of(inner, 2);
      if (!labels) return std::unexpected(labels.error());
      return MessageButtons{std::move(*labels), 1};
    }
    if (key == "YesNoCancelCustom") {
      auto labels = labels_of(inner, 3);
      if (!labels) return std::unexpected(labels.error());
      return MessageButtons{std::move(*labels), 2};
    }
    return std::unexpected("unknown button set " + key);
  }
  return std::unexpected(std::string("expected a button set"));
}

std::string case_insensitive_extension_pattern(const std::string& extension) {
  // A lone "*" stays "*", so it matches every file, including those without an extension.
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    if (upper || lower) {
      // Only ASCII letters get both cases; other bytes, including UTF-8 ones, are copied unchanged
      // and so match only as written.
      const char l = upper ? static_cast<char>(c - 'A' + 'a') : c;
      const char u = lower ? static_cast<char>(c - 'a' + 'A') : c;
      pattern += '[';
      pattern += l;
      pattern += u;
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // "a?b" becomes "*.[aA][?][bB]", so the "?" matches only a literal question mark.
      pattern += '[';  // a glob character stands for itself
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

}  // namespace orvek::shell
