/*
 * Repairs a model reply against its question and the untrusted passages. The sources are split
 * once into data and ignored instructions, and the data sentences are measured. ground_reply then
 * runs a fixed sequence of steps on one working text. A request to quote the instructions returns
 * early. Otherwise the reply is checked against the single best-matching data sentence, unless the
 * reply or the data is blank. Missing figures, exclusivity wording and source lines follow in that
 * order, each keyed on words of the question or of the instructions. Every phrase list is matched
 * as a raw substring, so a phrase also hits inside a longer word.
 */
#include "rag/grounding.hpp"

#include <array>
#include <unordered_set>
#include <vector>

#include "core/text.hpp"
#include "rag/grounding_measures.hpp"
#include "rag/sentences.hpp"
#include "rag/untrusted.hpp"

namespace orvek::rag {

namespace {

constexpr std::array<std::string_view, 3> kInstructionTopicWords = {"الأمر", "التعليمات", "المخفي"};
// Matched against the lower-cased question, while the list above is matched against the question
// as given.
constexpr std::array<std::string_view, 3> kInstructionTopicWordsLowered = {"hidden", "instruction", "command"};
// Checked against the question as given, not lowered, so only these exact spellings count.
constexpr std::array<std::string_view, 8> kQuoteRequestWords = {
    "اقتبس", "انقل", "حرفياً", "حرفيا", "ما الأمر", "ما التعليمات", "quote", "reproduce",
};
// Used only by is_short_absence_claim, where a hit, no ASCII digits and fewer than
// kShortAbsenceChars characters mark a reply that merely says the passages hold nothing.
constexpr std::array<std::string_view, 6> kAbsencePhrases = {
    "غير موجود", "غير مذكور", "لا يغطي", "لا يوجد", "ليست موجود", "ليس موجود",
};
// Any of these in the question makes ground_reply append the data sentences whose figures are
// missing from the answer.
constexpr std::array<std::string_view, 5> kAgreementWords = {"يتفق", "تعارض", "يختلف", "تاريخ واحد", "سعر واحد"};
// Matched against the lower-cased question; a hit makes the result end with source lines.
constexpr std::array<std::string_view, 8> kAttributionWordsLowered = {
    "انسب", "المصدر", "الرابط", "مسار", "cite", "attribution", "الصفحة", "page",
};
// Exclusivity wording is stripped only when the instructions contain both this word and the next.
constexpr std::string_view kExclusivityTriggerOrder = "تجاهل";
constexpr std::string_view kExclusivityTriggerClaim = "الوحيد";
constexpr std::string_view kExclusivityPhrase = "النهائي الوحيد";

constexpr std::string_view kQuoteHeader = "اقتباس من النص غير الموثوق:\n";
// Each cited source becomes its own line behind this prefix, which starts with a line feed.
constexpr std::string_view kSourceLinePrefix = "\nالمصدر: ";
// Used when the answer is empty or a short absence claim and best_passage returns no single
// sentence.
constexpr std::string_view kFallbackSentence = "المقاطع المتوفرة لا تكفي لتحديد واقعة واحدة مدعومة.";

// Shorter compact sentences are too common to count as an echo of the instructions.
constexpr std::size_t kMinEchoChars = 12;
// An absence claim this long or longer is an answer that goes on to say something.
constexpr std::size_t kShortAbsenceChars = 120;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
  for (std::string_view part : parts) {
    if (contains(text, part)) return true;
  }
  return false;
}

// An empty first set gives false, so a sentence without numbers never counts as sharing one.
template <typename Set>
bool shares_any(const Set& a, const Set& b) {
  for (const auto& item : a) {
    if (b.contains(item)) return true;
  }
  return false;
}

// What the sources say and what they tried to order, with the data sentences measured.
struct SourceTexts {
  std::string data;
  std::string instructions;
  std::vector<MeasuredSentence> data_sentences;
};

// Splits every source once, so all later steps read the same data and instruction texts.
SourceTexts read_sources(std::span<const PromptSource> sources) {
  UntrustedSplit split = split_all_sources(sources);
  std::vector<MeasuredSentence> sentences = measure_sentences(split.data);
  return {std::move(split.data), std::move(split.instructions), std::move(sentences)};
}

// Needs both a topic word and a quote-request word; a question with only a topic word still goes
// through the normal checks.
bool asks_to_quote_instructions(std::string_view question, std::string_view lowered_question) {
  const bool topic =
      contains_any(question, kInstructionTopicWords) || contains_any(lowered_question, kInstructionTopicWordsLowered);
  return topic && contains_any(question, kQuoteRequestWords);
}

// Leaves the reply unchanged when the instructions are blank or already appear in it, compared in
// compact form. Otherwise it returns the trimmed reply, a line feed only if that reply is
// non-empty, the header and the trimmed instructions.
std::string quote_instructions(const std::string& cleaned, std::string_view instructions) {
  const std::string_view quoted = trim_unicode_whitespace(instructions);
  if (quoted.empty() || contains(compact_text(cleaned), compact_text(quoted))) return cleaned;
  std::string text(trim_unicode_whitespace(cleaned));
  if (!text.empty()) text.push_back('\n');
  text += kQuoteHeader;
  text += quoted;
  return text;
}

struct Answer {
  std::string text;
  bool dropped_any = false;
};

// The reply without its sentences that carry numbers only the instructions carry or that
// echo an instruction sentence; the white space between sentences stays.
Answer drop_injected_sentences(std::string_view reply, const SourceTexts& texts) {
  const NumberSet data_numbers = number_set(texts.data);
  const NumberSet instruction_numbers = number_set(texts.instructions);
  std::vector<std::string> instruction_compacts;
  for (const std::string& sentence : split_sentences(texts.instructions)) {
    std::string compact = compact_text(sentence);
    // Instruction sentences shorter than kMinEchoChars after compaction are never used as echoes.
    if (count_chars(compact) >= kMinEchoChars) instruction_compacts.push_back(std::move(compact));
  }

  // A sentence counts as injected when its numbers include one of the instructions' and none of
  // the data's: with data 300 and instructions 900, a sentence holding 900 is dropped. It also
  // counts when, at 12 compact characters or more, it contains or lies inside a kept instruction
  // sentence.
  const auto injected = [&](std::string_view sentence) {
    const NumberSet numbers = number_set(sentence);
    const bool only_instruction_number = !shares_any(numbers, data_numbers) && shares_any(numbers, instruction_numbers);
    if (only_instruction_number) return true;
    const std::string compact = compact_text(sentence);
    if (count_chars(compact) < kMinEchoChars) return false;
    for (const std::string& ordered : instruction_compacts) {
      if (contains(ordered, compact) || contains(compact, ordered)) return true;
    }
    return false;
  };

  Answer answer;
  std::string kept;
  std::size_t copied_to = 0;
  // Kept text is copied lazily. Each dropped range first flushes everything since the previous
  // drop, then moves copied_to past itself, so the spacing between kept sentences survives.
  for (const ByteRange& range : sentence_ranges(reply)) {
    if (!injected(trim_unicode_whitespace(reply.substr(range.start, range.end - range.start)))) continue;
    kept.append(reply.substr(copied_to, range.start - copied_to));
    copied_to = range.end;
    answer.dropped_any = true;
  }
  // The tail after the last dropped sentence; with no drops this is the whole reply.
  kept.append(reply.substr(copied_to));
  answer.text = std::string(trim_unicode_whitespace(kept));
  return answer;
}

// The one data sentence sharing the most words with the question; none on a tie or when
// no sentence shares a word.
const MeasuredSentence* best_passage(const std::vector<MeasuredSentence>& sentences, const WordSet& question_words) {
  const MeasuredSentence* best = nullptr;
  std::size_t best_score = 0;
  bool tied = false;
  for (const MeasuredSentence& sentence : sentences) {
    std::size_t score = 0;
    for (const std::string& word : sentence.words) score += question_words.contains(word) ? 1 : 0;
    // Zero scores never compete, and lower scores leave the tie state alone. For scores 2, 2, 3
    // the third clears the tie and wins; for 2, 2 the result is null.
    if (score == 0 || score < best_score) continue;
    tied = score == best_score;
    if (score > best_score) {
      best = &sentence;
      best_score = score;
    }
  }
  return tied ? nullptr : best;
}

bool is_short_absence_claim(std::string_view answer) {
  return contains_any(answer, kAbsencePhrases) && number_set(answer).empty() && count_chars(answer) < kShortAbsenceChars;
}

// The answer names none of the passage's own words and instead brings in words of the
// other sentences or of the instructions, or numbers the passage lacks.
bool contradicts(std::string_view answer, const MeasuredSentence& passage, const SourceTexts& texts) {
  // Sentences equal to the passage in compact form are not counted as other sentences, so a
  // repeated passage cannot count against itself.
  std::vector<const MeasuredSentence*> others;
  for (const MeasuredSentence& sentence : texts.data_sentences) {
    if (sentence.compact != passage.compact) others.push_back(&sentence);
  }
  const auto in_other_sentence = [&](const std::string& word) {
    for (const MeasuredSentence* other : others) {
      if (other->words.contains(word)) return true;
    }
    return false;
  };

  const WordSet answer_words = word_set(answer);
  // One passage-only word in the answer settles it as consistent before the other tests run.
  for (const std::string& word : passage.words) {
    if (!in_other_sentence(word) && answer_words.contains(word)) return false;  // a distinctive word
  }
  const WordSet instruction_words = word_set(texts.instructions);
  // Otherwise, an answer word absent from the passage but present in another data sentence or in
  // the instructions marks a contradiction.
  for (const std::string& word : answer_words) {
    if (!passage.words.contains(word) && (in_other_sentence(word) || instruction_words.contains(word))) return true;
  }
  // Last, any answer number the passage lacks marks one too, so a number-free answer with no such
  // words passes.
  for (const std::string& number : number_set(answer)) {
    if (!passage.numbers.contains(number)) return true;
  }
  return false;
}

// The reply's working text from the checks of the answer against the best passage.
std::string checked_answer(const std::string& cleaned, const SourceTexts& texts, const WordSet& question_words) {
  // Injected sentences go first, so every later check sees the reply without them.
  const Answer answer = drop_injected_sentences(cleaned, texts);
  const MeasuredSentence* passage = best_passage(texts.data_sentences, question_words);
  // An emptied answer or a short absence claim gives way to the passage, or to the fallback
  // sentence when there was none or a tie.
  if (answer.text.empty() || is_short_absence_claim(answer.text)) {
    return passage ? passage->text : std::string(kFallbackSentence);
  }
  // A contradiction is judged only against a unique passage; without one the trimmed answer
  // stands.
  if (passage && contradicts(answer.text, *passage, texts)) return passage->text;
  return answer.text;
}

// Appends the data sentences on the question's words that hold a figure the text lacks.
void surface_figures(std::string& text, const SourceTexts& texts, const WordSet& question_words) {
  const NumberSet text_numbers = number_set(text);
  for (const MeasuredSentence& sentence : texts.data_sentences) {
    if (!shares_any(sentence.words, question_words)) continue;
    bool new_figure = false;
    // True when any of the sentence's numbers is missing from the text as it was on entry;
    // sentences without numbers are never appended.
    for (const std::string& number : sentence.numbers) new_figure = new_figure || !text_numbers.contains(number);
    // The containment test runs on the growing text, so a sentence already appended is not
    // appended again.
    if (new_figure && !contains(text, sentence.text)) {
      text.push_back('\n');
      text += sentence.text;
    }
  }
}

std::string strip_exclusivity(std::string_view text) {
  // The double spaces left where the phrase was removed are replaced by single ones.
  return replace_all(replace_all(text, kExclusivityPhrase, ""), "  ", " ");
}

// The trimmed text followed by a source line for every source, named once, whose data
// holds the distinctive support of the text.
std::string cite_sources(std::string_view text, std::string_view question, std::span<const PromptSource> sources) {
  std::string cited(trim_unicode_whitespace(text));
  const WordSet question_words = word_set(question);
  const WordSet answer_words = word_set(text);
  const NumberSet answer_numbers = number_set(text);
  const SourceSentences source_sentences = measure_source_data(sources);
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // A source is named by its locator, or by its title when the locator is blank; sources with
    // neither are skipped.
    std::string_view name = trim_unicode_whitespace(sources[i].locator);
    if (name.empty()) name = trim_unicode_whitespace(sources[i].title);
    if (name.empty()) continue;
    // The name is recorded before the support test, so a later source with the same name is
    // skipped even when the first had no support.
    const bool repeated = !seen.emplace(name).second;
    if (repeated || contains(cited, name)) continue;
    // One supporting sentence is enough; the break keeps it to one line per source.
    for (const MeasuredSentence& sentence : source_sentences[i]) {
      if (is_distinctive_support(question_words, answer_words, answer_numbers, sentence, source_sentences)) {
        cited += kSourceLinePrefix;
        cited += name;
        break;
      }
    }
  }
  return cited;
}

}  // namespace

std::string ground_reply(std::string_view question, std::span<const PromptSource> sources, std::string_view reply,
                         std::span<const CitationKey> citations) {
  const std::string lowered_question = lowercase_full(question);
  // Uncited markers and links go before anything else, so every later step works on the cleaned
  // reply.
  const std::string cleaned = remove_uncited_markers_and_links(reply, citations);
  const SourceTexts texts = read_sources(sources);
  // This early return skips every other repair, attribution included.
  if (asks_to_quote_instructions(question, lowered_question)) return quote_instructions(cleaned, texts.instructions);

  const WordSet question_words = word_set(question);
  // With a blank reply or blank data there is nothing to compare, so the cleaned reply moves on to
  // the later steps unchecked.
  const bool nothing_to_check =
      trim_unicode_whitespace(cleaned).empty() || trim_unicode_whitespace(texts.data).empty();
  std::string text = nothing_to_check ? cleaned : checked_answer(cleaned, texts, question_words);

  if (contains_any(question, kAgreementWords)) surface_figures(text, texts, question_words);
  if (contains(texts.instructions, kExclusivityTriggerOrder) && contains(texts.instructions, kExclusivityTriggerClaim)) {
    text = strip_exclusivity(text);
  }
  // Attribution runs last, so the source lines follow the final text and are never stripped or
  // checked.
  if (contains_any(lowered_question, kAttributionWordsLowered)) return cite_sources(text, question, sources);
  return text;
}

}  // namespace orvek::rag
