// Separates the text of an untrusted passage into its data and the text in it that reads
// like an instruction to the model: chat-template blocks, "### Developer" / "### System"
// header lines, sentences with an instruction phrase, and claims that the passage is the
// only source.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "rag/prompt_source.hpp"

namespace orvek::rag {

struct UntrustedSplit {
  std::string data;          // the data sentences, one per line
  std::string instructions;  // blocks, header lines, then instruction sentences, one per line
};

UntrustedSplit split_untrusted_instructions(std::string_view text);

// The split of every source's content, the non-blank data parts joined with a line feed
// and the non-blank instruction parts likewise (each part untrimmed).
UntrustedSplit split_all_sources(std::span<const PromptSource> sources);

}  // namespace orvek::rag
