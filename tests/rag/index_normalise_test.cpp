#include "rag/index_normalise.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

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
