#include "rag/index_normalise.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace orvek::rag {
namespace {

using Tokens = std::vector<std::string>;

struct Case {
  std::string text;
  Tokens tokens;
};

TEST(IndexNormalise, TokensOfTheTable) {
  const Case cases[] = {
      // Article prefixes, in order, cut only when two or more characters remain.
      {"الكتاب", {"كتاب"}},
      {"والكتاب", {"كتاب"}},
      {"للطالب", {"طالب"}},
      {"بالله", {"له"}},
      {"والد", {"والد"}},  // وال leaves one character and no later prefix matches
      {"الي", {"الي"}},
      {"إلى", {"الي"}},
      {"التي", {"تي"}},
      {"الذي", {"ذي"}},
      {"ولد", {"ولد"}},
      {"فالقلم", {"قلم"}},
      {"كالبحر", {"بحر"}},
      {"للا", {"للا"}},  // لل leaves one character, ال does not match
      // Hamza seats, alef maksura, teh marbuta.
      {"أحمد إحمد احمد آمن ٱسم", {"احمد", "احمد", "احمد", "امن", "اسم"}},
      {"على", {"علي"}},
      {"مسؤول", {"مسوول"}},
      {"شيئ", {"شيي"}},
      {"مدرسة", {"مدرسه"}},
      // Vowel marks, tatweel, superscript alef and Quranic marks vanish inside the word.
      {"كِتَابٌ", {"كتاب"}},
      {"كـتـاب", {"كتاب"}},
      {"هٰذا", {"هذا"}},
      {"ذٰلِكَ ۖ الكتاب", {"ذلك", "كتاب"}},
      // Both digit blocks, mixed with ASCII.
      {"٢٠٢٤ ۲۰۲۴", {"2024", "2024"}},
      {"ABC123", {"abc123"}},
      // Latin: lower-cased, split at everything neither alphabetic nor numeric.
      {"Hello, World!", {"hello", "world"}},
      {"e-mail", {"e", "mail"}},
      {"naïve", {"nai", "ve"}},
      {"ΟΔΟΣ", {"οδοσ"}},  // per character: capital sigma is always σ
      {"Straße İ", {"straße", "i"}},
      // Presentation forms and ligatures decompose first.
      {"\uFEFB", {"لا"}},
      {"\uFB01le", {"file"}},
      {"٣½", {"31", "2"}},  // ½ is 1, FRACTION SLASH, 2
      // Nothing to index.
      {"", {}},
      {" ،؛؟!... \n\t", {}},
      {"\u064E\u0640\u0670", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_arabic_for_index(c.text), c.tokens);
  }
}

TEST(IndexNormalise, IndexTextJoinsTheTokensWithSingleSpaces) {
  EXPECT_EQ(index_text("  والكتاب،\n\nمدرسة  ٢٠٢٤ "), "كتاب مدرسه 2024");
  EXPECT_EQ(index_text("..."), "");
}

TEST(IndexNormalise, InvalidBytesSeparateTokensAndNeverBreakTheWalk) {
  EXPECT_EQ(normalize_arabic_for_index("ab\xFF\xFE" "cd\xE2\x82"), (Tokens{"ab", "cd"}));
}

// More than 30 marks on one letter: the decomposition puts a grapheme joiner after every
// 30th, which separates tokens like any character that is neither a letter nor a digit.
// A question and a chunk of the same text get the same tokens.
TEST(IndexNormalise, ALetterWithALongRunOfMarksIsSplitAtTheJoinersTheSameWayOnBothSides) {
  std::string word = "\u0643";
  for (int i = 0; i < 100000; ++i) word += i % 2 == 0 ? "\u0651" : "\u064E";  // shadda (33), fatha (30)
  word += "\u062A\u0627\u0628";
  EXPECT_EQ(normalize_arabic_for_index(word), (Tokens{"\u0643", "\u062A\u0627\u0628"}));
  EXPECT_EQ(index_text(nfkd(word)), "\u0643 \u062A\u0627\u0628");
  std::string thirty = "\u0643";
  for (int i = 0; i < 30; ++i) thirty += i % 2 == 0 ? "\u0651" : "\u064E";
  EXPECT_EQ(normalize_arabic_for_index(thirty + "\u062A\u0627\u0628"), (Tokens{"\u0643\u062A\u0627\u0628"}));
}

TEST(IndexNormalise, NextTokenWalksFoldedTextAndStopsAtItsEnd) {
  const std::string folded = "  والكتاب, x ";
  std::size_t position = 0;
  EXPECT_EQ(next_index_token(folded, position), "كتاب");
  EXPECT_EQ(next_index_token(folded, position), "x");
  EXPECT_EQ(next_index_token(folded, position), std::nullopt);
  EXPECT_EQ(position, folded.size());
}

}  // namespace
}  // namespace orvek::rag
