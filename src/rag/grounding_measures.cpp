/*
 * Reduces text to comparable measures: content-word sets, ASCII digit runs, and a compact form
 * without white space and some punctuation. Text is read through decode_utf8_at, so multi-byte
 * characters are never split. A MeasuredSentence bundles the three measures with its text, so a
 * sentence is measured once and compared many times. measure_source_data does this source by
 * source for the data left after the instruction split, and is_distinctive_support uses those
 * measures to decide whether one sentence, alone among all sources, backs an answer's words and
 * figures.
 */
#include "rag/grounding_measures.hpp"

#include <array>
#include <optional>

#include "core/text.hpp"
#include "rag/index_normalise.hpp"
#include "rag/sentences.hpp"
#include "rag/untrusted.hpp"

namespace orvek::rag {

namespace {

// Applies both to what is left after stripping a prefix and to the final word.
constexpr std::size_t kMinWordChars = 3;

constexpr std::array<std::string_view, 17> kStopWords = {
    "هذا", "هذه", "ذلك", "على", "كان", "إلى", "الى", "بعد", "قبل",
    "عند", "فقط", "التي", "الذي", "تكون", "خلال", "أيضا", "ايضا",
};

// Invalid UTF-8 ends a word run like any non-alphanumeric character.
bool is_word_char(const Utf8Char& c) { return c.valid && is_alphanumeric(c.scalar); }

bool is_compact_removal(const Utf8Char& c) {
  return c.valid && (is_white_space(c.scalar) || c.scalar == U',' || c.scalar == U'.' || c.scalar == U':' ||
                     c.scalar == U'\u060C' || c.scalar == U'\uFF1A');
}

// The keyword index's list; each prefix begins with its own letter, so at most one matches.
std::optional<std::string_view> first_article_prefix(std::string_view word) {
  for (std::string_view prefix : ARTICLE_PREFIXES) {
    if (word.starts_with(prefix)) return prefix;
  }
  return std::nullopt;
}

// Removes article prefixes again and again, but never down to fewer than three characters.
std::string_view strip_articles(std::string_view word) {
  // With a two-character prefix, a five-character word loses it and keeps three characters; a
  // four-character word keeps its prefix, because only two would remain.
  while (const std::optional<std::string_view> prefix = first_article_prefix(word)) {
    const std::string_view rest = word.substr(prefix->size());
    if (count_chars(rest) < kMinWordChars) break;
    word = rest;
  }
  return word;
}

bool is_stop_word(std::string_view word) {
  for (std::string_view stop : kStopWords) {
    if (word == stop) return true;
  }
  return false;
}

void add_word(WordSet& words, std::string_view run) {
  // Lower-casing comes before stripping, so prefixes and stop words are compared in lower case;
  // the length and stop-word tests apply to the stripped form.
  const std::string lowered = lowercase_full(run);
  const std::string_view word = strip_articles(lowered);
  if (count_chars(word) < kMinWordChars || is_stop_word(word)) return;
  words.emplace(word);
}

MeasuredSentence measure(std::string sentence) {
  MeasuredSentence measured;
  measured.compact = compact_text(sentence);
  measured.words = word_set(sentence);
  measured.numbers = number_set(sentence);
  // The text is moved last because the three measures above still read it.
  measured.text = std::move(sentence);
  return measured;
}

// Whether a data sentence other than `sentence` holds the word and, when there are
// numbers to match, one of them.
bool backed_elsewhere(const std::string& word, const std::vector<const std::string*>& numbers,
                      const MeasuredSentence& sentence, const SourceSentences& sources) {
  for (const std::vector<MeasuredSentence>& source : sources) {
    for (const MeasuredSentence& other : source) {
      // Every sentence with the same compact form, in any source, is skipped, the sentence itself
      // included.
      if (other.compact == sentence.compact || !other.words.contains(word)) continue;
      // With no numbers to match, the word alone counts as backing.
      if (numbers.empty()) return true;
      for (const std::string* number : numbers) {
        if (other.numbers.contains(*number)) return true;
      }
    }
  }
  return false;
}

}  // namespace

WordSet word_set(std::string_view text) {
  WordSet words;
  std::size_t run_start = 0;
  bool in_run = false;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_at(text, at);
    // A run starts and ends wherever the word-character test flips; a run still open at the end of
    // the text is added after the loop.
    if (is_word_char(c) != in_run) {
      if (in_run) add_word(words, text.substr(run_start, at - run_start));
      run_start = at;
      in_run = !in_run;
    }
    at += c.length;
  }
  if (in_run) add_word(words, text.substr(run_start));
  return words;
}

NumberSet number_set(std::string_view text) {
  NumberSet numbers;
  std::size_t at = 0;
  while (at < text.size()) {
    // Only ASCII digits count, so "3.5" yields 3 and 5, and multi-byte digits of other scripts
    // yield nothing.
    if (text[at] < '0' || text[at] > '9') {
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    numbers.emplace(text.substr(start, at - start));
  }
  return numbers;
}

std::string compact_text(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_at(text, at);
    // For example, "Price: 5, now." becomes "Price5now".
    if (!is_compact_removal(c)) compact.append(text.substr(at, c.length));
    at += c.length;
  }
  return compact;
}

std::vector<MeasuredSentence> measure_sentences(std::string_view text) {
  std::vector<MeasuredSentence> measured;
  for (std::string& sentence : split_sentences(text)) measured.push_back(measure(std::move(sentence)));
  return measured;
}

SourceSentences measure_source_data(std::span<const PromptSource> sources) {
  SourceSentences measured;
  measured.reserve(sources.size());
  for (const PromptSource& source : sources) {
    measured.push_back(measure_sentences(split_untrusted_instructions(source.content).data));
  }
  return measured;
}

bool is_distinctive_support(const WordSet& question_words, const WordSet& answer_words,
                            const NumberSet& answer_numbers, const MeasuredSentence& sentence,
                            const SourceSentences& sources) {
  // Only words held by the question, the answer and the sentence alike are candidates.
  std::vector<const std::string*> shared;
  for (const std::string& word : sentence.words) {
    if (question_words.contains(word) && answer_words.contains(word)) shared.push_back(&word);
  }
  if (shared.empty()) return false;

  // The numbers to match: the sentence's own when the answer has none, else those both hold.
  std::vector<const std::string*> numbers;
  for (const std::string& number : sentence.numbers) {
    if (answer_numbers.empty() || answer_numbers.contains(number)) numbers.push_back(&number);
  }
  // An answer with figures is supported only by a sentence holding at least one of them.
  if (!answer_numbers.empty() && numbers.empty()) return false;

  // One shared word found in no other qualifying sentence is enough.
  for (const std::string* word : shared) {
    if (!backed_elsewhere(*word, numbers, sentence, sources)) return true;
  }
  return false;
}

bool is_distinctive_support(std::string_view question, std::string_view answer, std::string_view sentence,
                            std::span<const PromptSource> sources) {
  // Measures everything again on each call, sources included; the other overload lets callers
  // reuse measures already taken.
  return is_distinctive_support(word_set(question), word_set(answer), number_set(answer),
                                measure(std::string(sentence)), measure_source_data(sources));
}

}  // namespace orvek::rag
