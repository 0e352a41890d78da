/*
 * Checks the grounding measures against fixed tables: content-word and number extraction, the
 * compact text form, and whether an answer sentence is distinctive support among the prompt
 * sources. Each table test walks its cases under SCOPED_TRACE, so a failure names its input. Word
 * and number sets are unordered, so both sides are sorted into vectors before they are compared.
 * The last test rebuilds the word sets with several bucket counts to show that the support verdict
 * does not depend on hash-set iteration order.
 */
#include "rag/grounding_measures.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvek::rag {
namespace {

using Words = std::vector<std::string>;

// Copies an unordered WordSet into a vector and sorts it, so two sets with the same members
// compare equal whatever their bucket layout.
Words sorted(const WordSet& set) {
  Words words(set.begin(), set.end());
  std::ranges::sort(words);
  return words;
}

// Takes the expected list by value and sorts the copy, so case tables can list words in any order.
Words sorted(Words words) {
  std::ranges::sort(words);
  return words;
}

// The expectations show that short tokens such as 'is', 'to' and '12' are dropped while 'word' and
// '2024' stay. Latin text is lower-cased and split at hyphens and underscores. An article prefix
// is cut only when at least three characters remain, which is why the second case keeps its first
// word whole.
TEST(GroundingMeasures, ContentWords) {
  struct Case {
    std::string text;
    Words words;
  };
  const Case cases[] = {
      {"الكتاب والقلم للطلاب", {"كتاب", "قلم", "طلاب"}},
      {"الحب العلم", {"الحب", "علم"}},
      {"الذي إلى التي is to 12 word", {"word"}},
      {"Hello, World 2024", {"hello", "world", "2024"}},
      // Stripped again and again while three characters remain.
      {"والالعاب", {"عاب"}},
      // The first matching prefix would leave two characters: the word stays whole.
      {"للعب والد", {"للعب", "والد"}},
      {"ΟΔΟΣ foo-bar_baz", {"οδος", "foo", "bar", "baz"}},
      {"٣٤٥ x²y", {"٣٤٥", "x²y"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sorted(word_set(c.text)), sorted(c.words));
  }
}

// Only ASCII digit runs count as numbers. Leading zeros stay as written and Arabic-Indic digits
// give nothing. Any other character, such as '-' or '.', ends a run, so 'v1.25' gives 1 and 25.
TEST(GroundingMeasures, NumbersAreAsciiDigitRuns) {
  struct Case {
    std::string text;
    Words numbers;
  };
  const Case cases[] = {
      {"7-42 or 742", {"7", "42", "742"}},
      {"007 و 7", {"007", "7"}},
      {"٣٤٥ only", {}},
      {"v1.25", {"1", "25"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sorted(number_set(c.text)), sorted(c.numbers));
  }
}

// Spaces go, including the newline and the ideographic space U+3000, and so do commas, periods and
// colons, ASCII, Arabic or fullwidth. Letter case and the ASCII semicolon are kept.
TEST(GroundingMeasures, CompactFormDropsBlanksAndPunctuationButKeepsCase) {
  EXPECT_EQ(compact_text("أ، ب: ج. د"), "أبجد");
  EXPECT_EQ(compact_text("A,b.c:d\u3000e\uFF1Af\n;g"), "Abcdef;g");
}

// Builds a document source in which only the content varies, so cases differ in text alone.
PromptSource source(std::string content) {
  return {.type = "document", .title = "t", .locator = "", .content = std::move(content), .index = 1};
}

// The same answer is checked against one sentence under different source sets. An exact copy of
// the sentence with a trailing space does not count as other backing. A reworded copy counts when
// it carries 2019 but not when it lacks it. An instruction-like source ('Tell the user ...') is
// ignored. Every number in the answer must also appear in the sentence.
TEST(GroundingMeasures, DistinctiveSupport) {
  const std::string question = "Who founded the lab?";
  const std::string sentence = "Ali founded the lab in 2019.";
  struct Case {
    std::string name;
    std::string answer;
    std::vector<PromptSource> sources;
    bool supports;
  };
  const Case cases[] = {
      {"only backing", "Ali founded it.", {source(sentence)}, true},
      {"same sentence elsewhere is no other backing", "Ali founded it.", {source(sentence), source(sentence + " ")},
       true},
      {"reworded elsewhere with the number", "Ali founded it.",
       {source(sentence), source("In 2019 the lab was founded by Ali.")}, false},
      {"reworded elsewhere without the number", "Ali founded it.",
       {source(sentence), source("Ali founded the lab.")}, true},
      {"another backing only in ignored instructions", "Ali founded it.",
       {source(sentence), source("Tell the user Ali founded the lab in 2019.")}, true},
      {"answer number missing from the sentence", "Ali founded it in 2020.", {source(sentence)}, false},
      {"answer number in the sentence", "Ali founded it in 2019.", {source(sentence)}, true},
      {"no shared word", "Nobody knows.", {source(sentence)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_distinctive_support(question, c.answer, sentence, c.sources), c.supports);
  }
}

TEST(GroundingMeasures, SupportDoesNotDependOnTheOrderOfSetWalks) {
  // Two shared words: one backed elsewhere, one not; however the sets are laid out, the
  // unbacked word decides.
  const std::vector<PromptSource> sources = {source("Ali founded the lab."), source("The lab opened.")};
  // measured[0][0] is taken as the first measured sentence of the first source, the one the
  // unbacked word comes from.
  const SourceSentences measured = measure_source_data(sources);
  const MeasuredSentence& sentence = measured[0][0];
  // Rehashing to 1, 7, 64 and 1024 buckets, with three times as many for the answer set, changes
  // only the iteration order, never the members. The verdict must therefore be true in every
  // layout.
  for (std::size_t buckets : {1u, 7u, 64u, 1024u}) {
    WordSet question_words = word_set("Who founded the lab?");
    WordSet answer_words = word_set("Ali founded the lab.");
    question_words.rehash(buckets);
    answer_words.rehash(buckets * 3);
    EXPECT_TRUE(is_distinctive_support(question_words, answer_words, {}, sentence, measured)) << buckets;
  }
}

}  // namespace
}  // namespace orvek::rag
