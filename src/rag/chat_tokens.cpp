#include "rag/chat_tokens.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace orvek::rag {

namespace {

constexpr auto kFixedTokens = std::to_array<std::string_view>({
    // Turns and roles of the common templates (ChatML, Llama 2 and 3, Gemma).
    "<|im_start|>", "<|im_end|>", "<|system|>", "<|user|>", "<|assistant|>", "[INST]", "[/INST]", "<<SYS>>",
    "<</SYS>>", "<start_of_turn>", "<end_of_turn>", "<|begin_of_text|>", "<|start_header_id|>", "<|end_header_id|>",
    // What the engine takes as control tokens by their spelling, in any vocabulary that has
    // them, even one marking them normal: ends of turn and of generation,
    "<|eot_id|>", "<|eom_id|>", "<|end|>", "<|endoftext|>", "<|end_of_text|>", "<|return|>", "<|call|>",
    "<|calls|>", "<|flush|>", "<EOT>", "[EOT]", "[EOS]", "</s>", "<eos>", "<turn|>", "<|tool_response>",
    "<end_of_utterance>", "<｜end▁of▁sentence｜>", "[e~[",
    // fill-in-the-middle markers,
    "<|fim_prefix|>", "<|fim_middle|>", "<|fim_suffix|>", "<|fim_pad|>", "<|fim_repo|>", "<|repo_name|>",
    "<|file_sep|>", "<fim-prefix>", "<fim-middle>", "<fim-suffix>", "<fim-pad>", "<fim-repo>", "<fim_prefix>",
    "<fim_middle>", "<fim_suffix>", "<fim_pad>", "<reponame>", "<｜fim▁begin｜>", "<｜fim▁hole｜>", "<｜fim▁end｜>",
    "<PRE>", "<SUF>", "<MID>", "<PAD>", "[PAD]", "<REPO>", "<|code_prefix|>", "<|code_middle|>", "<|code_suffix|>",
    "<|prefix|>", "<|middle|>", "<|suffix|>",
    // and the channel tokens it always reads as user-defined.
    "<|channel|>", "<|message|>", "<|start|>", "<|constrain|>",
});

// A token that is not whole UTF-8 could match inside a character and cut it; one of white
// space alone would defuse ordinary line breaks and spaces.
bool can_be_matched_safely(const std::string& token) {
  return is_valid_utf8(token) && !trim_unicode_whitespace(token).empty();
}

}  // namespace

ChatTokens::ChatTokens(std::span<const std::string_view> tokens) {
  for (std::string_view token : tokens) add(token);
}

void ChatTokens::add(std::string_view token) {
  std::uint32_t node = 0;
  for (const char c : token) {
    const auto byte = static_cast<std::uint8_t>(c);
    auto& children = nodes_[node].children;
    auto child = std::ranges::lower_bound(children, byte, {}, &std::pair<std::uint8_t, std::uint32_t>::first);
    if (child != children.end() && child->first == byte) {
      node = child->second;
      continue;
    }
    const auto added = static_cast<std::uint32_t>(nodes_.size());
    children.insert(child, {byte, added});
    nodes_.emplace_back();  // after the insert: it may move `children`
    node = added;
  }
  if (!nodes_[node].ends_token) ++count_;
  nodes_[node].ends_token = true;
}

const ChatTokens& ChatTokens::fixed() {
  static const ChatTokens tokens(kFixedTokens);
  return tokens;
}

ChatTokens ChatTokens::with_model_tokens(std::span<const std::string> markers) {
  ChatTokens tokens(kFixedTokens);
  for (const std::string& token : markers) {
    if (can_be_matched_safely(token)) tokens.add(token);
  }
  return tokens;
}

std::size_t ChatTokens::match_at(std::string_view text, std::size_t at) const {
  std::size_t longest = 0;
  std::uint32_t node = 0;
  for (std::size_t next = at; next < text.size(); ++next) {
    const auto byte = static_cast<std::uint8_t>(text[next]);
    const auto& children = nodes_[node].children;
    auto child = std::ranges::lower_bound(children, byte, {}, &std::pair<std::uint8_t, std::uint32_t>::first);
    if (child == children.end() || child->first != byte) break;
    node = child->second;
    if (nodes_[node].ends_token) longest = next - at + 1;
  }
  return longest;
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
