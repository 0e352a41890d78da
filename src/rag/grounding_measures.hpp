// The measures by which grounding compares a reply with its question and its sources:
// content words, numbers, a compact form for near-exact comparison, and whether a source
// sentence is the distinctive support of an answer.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "rag/prompt_source.hpp"

namespace orvek::rag {

using WordSet = std::unordered_set<std::string>;
using NumberSet = std::unordered_set<std::string>;

// The lower-cased runs of letters and digits (ASCII, Alphabetic, Numeric), with Arabic
// article prefixes stripped while three characters remain, without stop words and words
// of fewer than three characters.
WordSet word_set(std::string_view text);

// Every run of the ASCII digits as text; "007" and "7" differ.
NumberSet number_set(std::string_view text);

// The text without white space and without , . : ، and the fullwidth colon; case kept.
std::string compact_text(std::string_view text);

// True when some word that the question, the answer and the sentence share is backed by
// no other data sentence of the sources (one with a different compact form, and holding
// one of the answer's numbers that the sentence holds, or of the sentence's own numbers
// when the answer has none). False when they share no word, or when the answer has
// numbers and the sentence none of them.
bool is_distinctive_support(std::string_view question, std::string_view answer, std::string_view sentence,
                            std::span<const PromptSource> sources);

// A sentence with its measures taken once, for comparing it with many others.
struct MeasuredSentence {
  std::string text;
  std::string compact;
  WordSet words;
  NumberSet numbers;
};

// The measured sentences (split_sentences) of a text.
std::vector<MeasuredSentence> measure_sentences(std::string_view text);

// The measured sentences of each source's data text, source by source.
using SourceSentences = std::vector<std::vector<MeasuredSentence>>;
SourceSentences measure_source_data(std::span<const PromptSource> sources);

// is_distinctive_support over measures already taken.
bool is_distinctive_support(const WordSet& question_words, const WordSet& answer_words,
                            const NumberSet& answer_numbers, const MeasuredSentence& sentence,
                            const SourceSentences& sources);

}  // namespace orvek::rag
