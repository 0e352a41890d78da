// Holds a finished reply against its question, its citations and the passages offered to
// the model, and repairs it in a fixed order: uncited markers and links go; a request to
// quote the hidden instructions quotes the sources' ignored instructions; sentences that
// echo those instructions or carry numbers only they carry go; an answer that contradicts
// the one best-matching passage, or is empty, or briefly says the passages hold nothing,
// gives way to that passage (or a sentence of uncertainty); agreement questions get the
// passages' missing figures, injected exclusivity wording goes, and attribution questions
// get their supporting sources named. Pure: no state, no errors, any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "rag/citation_cleanup.hpp"
#include "rag/prompt_source.hpp"

namespace orvek::rag {

// question: the last user message; sources: the passages framed into the prompt, in
// order; citations: one key per citation of the reply.
std::string ground_reply(std::string_view question, std::span<const PromptSource> sources, std::string_view reply,
                         std::span<const CitationKey> citations);

}  // namespace orvek::rag
