// Turns what a reply has gathered into the messages sent to the model: a system message of
// the assistant's instructions and fixed Arabic rules, as many passages as the context
// allows (framed as untrusted data inside the user message), and as much recent dialogue
// as remains. Passages and history reach the model with its chat tokens defused; the
// question goes as typed. Token counts are estimated, not measured. Pure: no state, any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/repo/records.hpp"
#include "providers/provider.hpp"
#include "rag/chat_tokens.hpp"
#include "rag/prompt_source.hpp"

namespace orvek::chat {

// Unicode scalar values / 2, rounded up.
std::size_t estimate_tokens(std::string_view text);

// Role exactly "user" or "assistant".
bool is_dialogue_role(const db::ChatMessage& message);

// Today in UTC as "YYYY-MM-DD"; a clock set before 1970 gives "1970-01-01".
std::string today_utc_date();

struct PromptInputs {
  std::span<const db::ChatMessage> history;    // stored order, the question last
  std::span<const rag::PromptSource> sources;  // candidates, numbered from 1
  std::span<const db::Citation> citations;     // one per candidate, in the same order
  std::string_view instructions;               // the assistant's, possibly empty
  std::int64_t max_tokens = 0;
  std::uint32_t context = 0;  // the engine's context in tokens
  std::string_view date;      // today_utc_date(), named only when a candidate is from the web
  // What is defused in passages and history: the model's own tokens when they are known.
  std::reference_wrapper<const rag::ChatTokens> chat_tokens = rag::ChatTokens::fixed();
};

struct AssembledPrompt {
  std::vector<providers::PromptMessage> messages;  // system, the history pairs, the user message
  std::vector<rag::PromptSource> passages;         // the candidates that fit, renumbered from 1
  std::vector<db::Citation> citations;             // theirs, renumbered alike
  std::size_t left_out = 0;                        // candidates that did not fit
};

AssembledPrompt assemble_prompt(const PromptInputs& inputs);

}  // namespace orvek::chat
