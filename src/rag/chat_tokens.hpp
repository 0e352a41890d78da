// The chat-template control tokens that outside text must not carry to the engine, which
// would read them as real tokens of the template. A fixed list of the common templates'
// tokens serves any model; a model whose vocabulary is known adds its own special tokens.
// Immutable once built: shared between threads freely.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::rag {

// What every defused token becomes: U+2039 U+203A.
inline constexpr std::string_view kDefusedToken = "\u2039\u203A";

class ChatTokens {
 public:
  // The fixed list alone (ChatML, Llama, Gemma turn tokens; case-sensitive).
  static const ChatTokens& fixed();

  // The fixed list and a model's special tokens, of which those that can be matched safely
  // are kept: valid UTF-8, and not empty or white space only.
  static ChatTokens with_model_tokens(std::span<const std::string> special_tokens);

  // Every token in the text replaced by kDefusedToken, left to right, the longest token
  // at each place; the result is not searched again.
  std::string defuse(std::string_view text) const;

  std::size_t size() const { return tokens_.size(); }

 private:
  explicit ChatTokens(std::vector<std::string> tokens);

  // The longest token starting at `at`, or 0.
  std::size_t match_at(std::string_view text, std::size_t at) const;

  std::vector<std::string> tokens_;  // by first byte, then longest first
  std::array<std::size_t, 257> first_byte_start_{};  // tokens_ index where each first byte begins
};

}  // namespace orvek::rag
