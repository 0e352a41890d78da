#include "rag/chat_tokens.hpp"

#include <algorithm>
#include <cstdint>

#include "core/text.hpp"

namespace orvek::rag {

namespace {

constexpr std::array<std::string_view, 11> kFixedTokens = {
    "<|im_start|>", "<|im_end|>", "<|system|>", "<|user|>", "<|assistant|>", "[INST]", "[/INST]",
    "<<SYS>>",      "<</SYS>>",   "<start_of_turn>", "<end_of_turn>",
};

std::uint8_t first_byte(const std::string& token) { return static_cast<std::uint8_t>(token.front()); }

// A token that is not whole UTF-8 could match inside a character and cut it; one of white
// space alone would defuse ordinary line breaks and spaces.
bool can_be_matched_safely(const std::string& token) {
  return is_valid_utf8(token) && !trim_unicode_whitespace(token).empty();
}

}  // namespace

ChatTokens::ChatTokens(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {
  std::ranges::sort(tokens_, [](const std::string& a, const std::string& b) {
    if (first_byte(a) != first_byte(b)) return first_byte(a) < first_byte(b);
    if (a.size() != b.size()) return a.size() > b.size();
    return a < b;
  });
  tokens_.erase(std::unique(tokens_.begin(), tokens_.end()), tokens_.end());
  std::size_t at = 0;
  for (std::size_t byte = 0; byte < 256; ++byte) {
    first_byte_start_[byte] = at;
    while (at < tokens_.size() && first_byte(tokens_[at]) == byte) ++at;
  }
  first_byte_start_[256] = tokens_.size();
}

const ChatTokens& ChatTokens::fixed() {
  static const ChatTokens tokens(std::vector<std::string>(kFixedTokens.begin(), kFixedTokens.end()));
  return tokens;
}

ChatTokens ChatTokens::with_model_tokens(std::span<const std::string> special_tokens) {
  std::vector<std::string> tokens(kFixedTokens.begin(), kFixedTokens.end());
  for (const std::string& token : special_tokens) {
    if (can_be_matched_safely(token)) tokens.push_back(token);
  }
  return ChatTokens(std::move(tokens));
}

std::size_t ChatTokens::match_at(std::string_view text, std::size_t at) const {
  const auto byte = static_cast<std::uint8_t>(text[at]);
  const std::string_view rest = text.substr(at);
  for (std::size_t index = first_byte_start_[byte]; index < first_byte_start_[byte + 1]; ++index) {
    if (rest.starts_with(tokens_[index])) return tokens_[index].size();
  }
  return 0;
}

std::string ChatTokens::defuse(std::string_view text) const {
  std::string result;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = match_at(text, at);
    if (length == 0) {
      ++at;
      continue;
    }
    if (result.empty()) result.reserve(text.size());
    result.append(text.substr(copied, at - copied));
    result.append(kDefusedToken);
    at += length;
    copied = at;
  }
  if (copied == 0) return std::string(text);
  result.append(text.substr(copied));
  return result;
}

}  // namespace orvek::rag
