// Frames untrusted passages for the prompt: each passage becomes a `source` element whose
// facts are kept apart from its instruction-like text (an ignored block), and the user's
// question is followed by every framed passage inside one `data` element marked untrusted.
// Chat-template tokens in passages are defused (the fixed list, or the model's own tokens
// when the caller knows them), attribute values escaped, and tags that could close the
// frame written as "&lt;" inside the blocks.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "rag/chat_tokens.hpp"
#include "rag/prompt_source.hpp"

namespace orvek::rag {

// Every one of the tokens replaced by "‹›".
std::string strip_chat_tokens(std::string_view text, const ChatTokens& tokens = ChatTokens::fixed());

// The text made safe for a double-quoted attribute value: & " < escaped, a line feed
// written as a space; > ' and CR stay.
std::string escape_xml(std::string_view text);

// One source element, ending in a line feed.
std::string frame_passages(const PromptSource& source, const ChatTokens& tokens = ChatTokens::fixed());

// The question alone when there are no sources; otherwise the question, then the framed
// sources inside the untrusted data element. The question is never changed.
std::string frame_user_message(std::string_view question, std::span<const PromptSource> sources,
                               const ChatTokens& tokens = ChatTokens::fixed());

}  // namespace orvek::rag
