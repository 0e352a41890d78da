#include "rag/model_turn_markers.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace orvek::rag {

namespace {

// Turn markers that templates write as plain text: the Human and AI brackets of Jais-style
// templates and the "### " headings of Alpaca-style ones, these without their colons, which
// templates write with or without a space before them.
constexpr std::array<std::string_view, 7> kPlainTextMarkers = {
    "[|Human|]", "[|AI|]", "### Instruction", "### Input", "### Response", "### Human", "### Assistant",
};

// A token enclosed as markers are: "<...>" or "[...]".
bool is_enclosed(std::string_view text) {
  return text.size() >= 3 &&
         ((text.front() == '<' && text.back() == '>') || (text.front() == '[' && text.back() == ']'));
}

// Spelled as the special tokens of the model families are: bars inside the brackets.
bool has_special_spelling(std::string_view text) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kSpellings = {{
      {"<|", "|>"}, {"<｜", "｜>"}, {"[|", "|]"},
  }};
  for (const auto& [open, close] : kSpellings) {
    if (text.size() >= open.size() + close.size() && text.starts_with(open) && text.ends_with(close)) return true;
  }
  return false;
}

bool marks_turns(std::string_view token, std::string_view chat_template) {
  return is_enclosed(token) && (has_special_spelling(token) || chat_template.find(token) != std::string_view::npos);
}

}  // namespace

std::vector<std::string> model_turn_markers(const models::GgufVocabulary& vocabulary) {
  std::vector<std::string> markers;
  for (const models::SpecialToken& token : vocabulary.special_tokens) {
    if (token.type != models::kUserDefinedTokenType || marks_turns(token.text, vocabulary.chat_template)) {
      markers.push_back(token.text);
    }
  }
  for (std::string_view marker : kPlainTextMarkers) {
    if (vocabulary.chat_template.find(marker) != std::string::npos) markers.emplace_back(marker);
  }
  return markers;
}

}  // namespace orvek::rag
