// The chat-template control tokens that outside text must not carry to the engine, which
// would read them as real tokens of the template. A fixed list of the common templates'
// tokens and of the spellings the engine itself takes as control tokens serves any model;
// a model whose vocabulary is known adds its own markers (see model_turn_markers.hpp).
// Immutable once built: shared between threads freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvek::rag {

// What every defused token becomes: U+2039 U+203A.
inline constexpr std::string_view kDefusedToken = "\u2039\u203A";

class ChatTokens {
 public:
  // The fixed list alone (ChatML, Llama, Gemma turn tokens, the engine's end-of-generation
  // and fill-in-the-middle names; case-sensitive).
  static const ChatTokens& fixed();

  // The fixed list and a model's own markers, of which those that can be matched safely are
  // kept: valid UTF-8, and not empty or white space only.
  static ChatTokens with_model_tokens(std::span<const std::string> markers);

  // Every token in the text replaced by kDefusedToken, left to right, the longest token
  // at each place; the result is not searched again.
  std::string defuse(std::string_view text) const;

  // The number of distinct tokens.
  std::size_t size() const { return count_; }

 private:
  explicit ChatTokens(std::span<const std::string_view> tokens);
  void add(std::string_view token);

  // The length of the longest token starting at `at`, or 0.
  std::size_t match_at(std::string_view text, std::size_t at) const;

  // A trie of the tokens' bytes: a vocabulary may have thousands of special tokens, and
  // each place in a text is then tried in the time of its longest match, not of the list.
  struct Node {
    std::vector<std::pair<std::uint8_t, std::uint32_t>> children;  // by byte
    bool ends_token = false;
  };
  std::vector<Node> nodes_{Node{}};  // the root first
  std::size_t count_ = 0;
};

}  // namespace orvek::rag
