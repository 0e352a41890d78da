// How the PDF reader reads one line and one glyph, without a PDF: characters placed as a
// page draws them, left to right, with right-to-left text therefore reversed.
#include "rag/pdf_reader/line_order.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "rag/pdf_reader/glyph_chars.hpp"

namespace orvek::rag {
namespace {

constexpr double kSize = 10;
constexpr double kWidth = 5;
constexpr double kWordGap = 3;  // wider than a tenth of the font size

std::string utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

std::string read(std::span<const DrawnChar> line, bool right_to_left) {
  return utf8(line_text(logical_line(line, right_to_left), false));
}

// A line drawn from `visual`, read left to right: each letter kWidth wide and touching
// the one before; '_' a gap between words with no glyph; '|' a space glyph drawn narrower
// than a word gap; a combining mark drawn with no width on the middle of the letter
// before it in `visual`.
std::vector<DrawnChar> laid_out(std::u32string_view visual) {
  std::vector<DrawnChar> line;
  double x = 0;
  for (const char32_t c : visual) {
    if (c == U'_') {
      x += kWordGap;
    } else if (c == U'|') {
      line.push_back({U' ', x, x + 0.5, kSize});
      x += 0.5;
    } else if (is_combining_mark(c)) {
      line.push_back({c, x - kWidth / 2, x - kWidth / 2, kSize});
    } else {
      line.push_back({c, x, x + kWidth, kSize});
      x += kWidth;
    }
  }
  return line;
}

TEST(PdfLineOrder, RunsComeInLogicalOrderWithTheSpacesBetweenThem) {
  const struct {
    const char* name;
    std::u32string visual;
    bool right_to_left;
    std::u32string logical;
  } cases[] = {
      {"Arabic words", U"ملاعلاب_ابحرم", true, U"مرحبا بالعالم"},
      {"a number between Arabic words", U"عبات_1445_ماع", true, U"عام 1445 تابع"},
      {"a Latin word first in a right-to-left line", U"يذلا_Calendar", true, U"Calendar الذي"},
      {"a Latin word last in a right-to-left line", U"Calendar_يمسرلا", true, U"الرسمي Calendar"},
      {"punctuation ending a right-to-left line", U".دحأ_هتوفي", true, U"يفوته أحد."},
      {"an Arabic word in a left-to-right line", U"see_ابحرم_here", false, U"see مرحبا here"},
      {"a space drawn narrower than a word gap", U"لك|ةلودلا", true, U"الدولة كل"},
      {"marks after the letter they are drawn on", U"رَيُ", true, U"يُرَ"},
      {"two marks on one letter", U"ددَّحيُو", true, U"ويُحدَّد"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto line = laid_out(c.visual);
    EXPECT_TRUE(has_right_to_left_letter(c.logical));
    EXPECT_EQ(read(line, c.right_to_left), utf8(c.logical));
  }
}

TEST(PdfLineOrder, AMarkGoesWithTheLetterUnderItNotTheOneItWasDrawnBeside) {
  // A damma drawn at the left edge of yeh in "يُر": over yeh, though just past reh.
  const std::vector<DrawnChar> line = {
      {U'ر', 0, 5, kSize}, {U'\u064F', 5.4, 5.4, kSize}, {U'ي', 5, 9, kSize}};
  EXPECT_EQ(read(line, true), "يُر");
}

TEST(PdfLineOrder, ALetterDrawnOverPartOfAWiderGlyphGoesByWhereItStands) {
  // "لأ" where the hamza'd alef is drawn with no width over the left stroke of a lam-alef
  // glyph mapped to lam alone: it is read after the lam.
  const std::vector<DrawnChar> line = {{U'س', 0, 9, kSize}, {U'ل', 9, 16, kSize}, {U'أ', 9.1, 9.1, kSize}};
  EXPECT_EQ(read(line, true), "لأس");
}

TEST(PdfLineOrder, ALeftToRightLineHasNoRightToLeftLetter) {
  EXPECT_FALSE(has_right_to_left_letter(U"Page 1445 \u0301 \u060C"));
}

TEST(PdfLineOrder, TheBalanceOfLettersTellsAParagraphsDirection) {
  EXPECT_EQ(right_to_left_balance(U"الذي Calendar 1445"), 4 - 8);
  EXPECT_EQ(right_to_left_balance(U"، . 1445 \u064F"), 0);
}

TEST(PdfGlyphChars, AGlyphIsToldByWhatItMapsTo) {
  const std::pair<std::u32string, GlyphKind> cases[] = {
      {U"", GlyphKind::empty},
      {U"\u064F", GlyphKind::marks},
      {U"\u0651\u064E", GlyphKind::marks},
      {U"لا", GlyphKind::right_to_left},
      {U"\u064Fا", GlyphKind::right_to_left},
      {U"fi", GlyphKind::other},
      {U"1", GlyphKind::other},
      {U"\u060C", GlyphKind::other},
  };
  for (const auto& [mapped, kind] : cases) {
    SCOPED_TRACE(utf8(mapped));
    EXPECT_EQ(glyph_kind(mapped), kind);
  }
  EXPECT_TRUE(is_right_to_left_mark(U'\u064F'));
  EXPECT_FALSE(is_right_to_left_mark(U'\u0301'));
}

TEST(PdfGlyphChars, ARightToLeftGlyphsLettersAreReversedAndItsMarksKeepTheirLetter) {
  const RightToLeftGlyph lam_alef = split_right_to_left_glyph(U"لا");
  EXPECT_EQ(utf8(lam_alef.letters), "ال");
  EXPECT_TRUE(lam_alef.marks.empty());

  // Alef with hamza and a damma, then lam: the damma stays with the alef, now laid last.
  const RightToLeftGlyph marked = split_right_to_left_glyph(U"أ\u064Fل");
  EXPECT_EQ(utf8(marked.letters), "لأ");
  ASSERT_EQ(marked.marks.size(), 1u);
  EXPECT_EQ(marked.marks[0].mark, U'\u064F');
  EXPECT_EQ(marked.marks[0].letter, 1u);
}

}  // namespace
}  // namespace orvek::rag
