// How the PDF reader reads one line and one glyph, without a PDF: characters placed as a
// page draws them, left to right, with right-to-left text therefore reversed.
#include "rag/pdf_reader/line_order.hpp"

#include <optional>
#include <span>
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
// What Amiri sets after a letter that joins no next one, within a word.
constexpr double kFontGap = 1.4;
// A gap with no space drawn in it, as wide as some a shaping engine leaves within a word.
constexpr double kUndrawnGap = 2.4;
constexpr double kDrawnSpace = 2.5;  // a font's space

std::string utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

std::string read(std::span<const DrawnChar> line, bool right_to_left) {
  return utf8(line_text(logical_line(DrawnLine(line), right_to_left), false));
}

// A line drawn from `visual`, read left to right: each letter kWidth wide and touching
// the one before; '_' a gap between words with no glyph; '~' the narrower gap a font sets
// within a word; '=' a wider one with no space drawn in it; '|' a space glyph drawn
// narrower than a word gap; a combining mark drawn with no width on the middle of the
// letter before it in `visual`.
std::vector<DrawnChar> laid_out(std::u32string_view visual) {
  std::vector<DrawnChar> line;
  double x = 0;
  for (const char32_t c : visual) {
    if (c == U'_') {
      x += kWordGap;
    } else if (c == U'~') {
      x += kFontGap;
    } else if (c == U'=') {
      x += kUndrawnGap;
    } else if (c == U'|') {
      line.push_back({U' ', x, x + kDrawnSpace, kSize});
      x += kDrawnSpace;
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
      {"a number after a Latin word", U"مضي_Calendar_2024_ناونعب", true, U"بعنوان Calendar 2024 يضم"},
      {"a version after a Latin word", U"ىلع_Python_3.12_ةغلب", true, U"بلغة Python 3.12 على"},
      {"a number before a Latin word opening a line", U"تبتكو_،11_Pro", true, U"11 Pro، وكتبت"},
      {"a number inside a Latin run", U"Windows_11_Pro_ماظنب", true, U"بنظام Windows 11 Pro"},
      {"a date between Arabic words, its numbers drawn apart", U"يهتنيو_،11-03-2024_يف", true,
       U"في 2024-03-11، وينتهي"},
      {"a date drawn year first", U"يهتنيو_،2024-03-11_يف", true, U"في 2024-03-11، وينتهي"},
      {"a range of numbers", U"20-10_تاحفص", true, U"صفحات 10-20"},
      {"a date with slashes", U".30/09/2024_يف", true, U"في 30/09/2024."},
      {"an e-mail address", U"info@example.com_ىلإ", true, U"إلى info@example.com"},
      {"Arabic-Indic digits", U"١٤٤٥_ماع", true, U"عام ١٤٤٥"},
      {"a tatweel a font draws inside a word", U"بتكـلا_دعأ", true, U"أعد الكتب"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto line = laid_out(c.visual);
    EXPECT_TRUE(has_right_to_left_letter(c.logical));
    EXPECT_EQ(read(line, c.right_to_left), utf8(c.logical));
  }
}

// A line read as the only one of its page.
std::string read_alone(std::u32string_view visual) {
  const DrawnLine line(laid_out(visual));
  const LineGaps gaps[] = {line.shown};
  return utf8(line_text(logical_line(line, true, page_words(gaps)), false));
}

TEST(PdfLineOrder, WordsBreakWhereTheLineShowsThem) {
  const struct {
    const char* name;
    std::u32string visual;
    std::u32string logical;
  } cases[] = {
      // Spaces drawn: the font's gaps within words, and wider ones, stay inside the word.
      {"spaces drawn", U"ةي~وب=نلا|يف|لالهلا|ةيؤ~ر", U"رؤية الهلال في النبوية"},
      // No space drawn: the line's own word gap, measured after letters that join the next.
      {"no space drawn", U"ديعس_ديع_موي_يف_لالهلا_ةيؤ~ر", U"رؤية الهلال في يوم عيد سعيد"},
      {"a space drawn here and there", U"ديعس_ديع_موي_يف|و_لالهلا_ةيؤ~ر", U"رؤية الهلال و في يوم عيد سعيد"},
      {"a justified line's wider gap after a full stop", U"ثحبل_ملعلا_يف_.ةريسلا_يف_لالهلا",
       U"الهلال في السيرة. في العلم لبحث"},
      // Arabic and Latin letters never make one word, space drawn or not.
      {"scripts side by side", U"ةغيصب|ISO|8601~رهظيو", U"ويظهر ISO 8601 بصيغة"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_alone(c.visual), utf8(c.logical));
  }
}

TEST(PdfLineOrder, ALineTooShortToTellTakesItsPagesWordGap) {
  const DrawnLine lone(laid_out(U"ةيؤ~ر"));
  const LineGaps page[] = {lone.shown, DrawnLine(laid_out(U"ديعس_ديع_موي_يف_لالهلا_ةيؤ~ر")).shown};
  EXPECT_EQ(utf8(line_text(logical_line(lone, true, page_words(page)), false)), "رؤية");
}

TEST(PdfLineOrder, APageTellsWhetherItsProducerDrawsItsSpaces) {
  // The font's gaps within words come after letters that join none, and do not count; a
  // shaping engine's wider one does.
  const LineGaps drawn = DrawnLine(laid_out(U"ةي~وب=نلا|يف|لالهلا|ةيؤ~ر")).shown;
  EXPECT_EQ(drawn.spaces_drawn.size(), 3u);
  EXPECT_EQ(drawn.undrawn_word_gaps, 1u);
  const LineGaps undrawn = DrawnLine(laid_out(U"ديعس_ديع_موي_يف|و_لالهلا_ةيؤ~ر")).shown;
  EXPECT_EQ(undrawn.spaces_drawn.size(), 1u);
  EXPECT_EQ(undrawn.undrawn_word_gaps, 3u);
  ASSERT_TRUE(undrawn.word_gap.has_value());
  EXPECT_NEAR(*undrawn.word_gap, kWordGap / kSize, 1e-9);

  const LineGaps drawn_page[] = {drawn, drawn};
  EXPECT_NEAR(page_words(drawn_page).space_width.value_or(0), kDrawnSpace / kSize, 1e-9);
  const LineGaps undrawn_page[] = {undrawn, undrawn, drawn};
  EXPECT_FALSE(page_words(undrawn_page).space_width.has_value());
  EXPECT_NEAR(page_words(undrawn_page).word_gap.value_or(0), kWordGap / kSize, 1e-9);
}

TEST(PdfLineOrder, ASpaceDrawnOverALetterIsNoWordBreak) {
  // XeLaTeX draws a space glyph inside the hyphen of a date.
  const std::vector<DrawnChar> line = {{U'1', 0, 5, kSize},   {U'1', 5, 10, kSize},  {U'-', 10, 14, kSize},
                                       {U' ', 10, 13.5, kSize}, {U'0', 14, 19, kSize}, {U'3', 19, 24, kSize}};
  EXPECT_EQ(read(line, false), "11-03");
}

TEST(PdfLineOrder, BracketsDrawnMirroredAreMirroredBack) {
  // A producer that maps the glyph drawn gives a closing bracket where the opening one is
  // meant; one that maps the character meant gives them as they are.
  const std::vector<LogicalLine> drawn = {logical_line(DrawnLine(laid_out(U"(1445_يأ)")), true),
                                          logical_line(DrawnLine(laid_out(U"[ةخسنلاو_لصألا]")), true)};
  EXPECT_EQ(utf8(line_text(drawn[0], false)), ")أي 1445(");
  ASSERT_TRUE(brackets_drawn_mirrored(drawn));
  EXPECT_EQ(utf8(line_text(drawn[0], true)), "(أي 1445)");
  EXPECT_EQ(utf8(line_text(drawn[1], true)), "[الأصل والنسخة]");

  const std::vector<LogicalLine> meant = {logical_line(DrawnLine(laid_out(U")1445_يأ(")), true),
                                          logical_line(DrawnLine(laid_out(U")3(_لالخ")), true)};
  EXPECT_FALSE(brackets_drawn_mirrored(meant));
  EXPECT_EQ(utf8(line_text(meant[0], false)), "(أي 1445)");
  EXPECT_EQ(utf8(line_text(meant[1], false)), "خلال (3)");

  // Brackets in a left-to-right run are never mirrored.
  const LogicalLine latin = logical_line(DrawnLine(laid_out(U"f(x)_g_يف")), true);
  EXPECT_EQ(utf8(line_text(latin, true)), "في f(x) g");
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

TEST(PdfGlyphChars, APresentationFormOfMarksIsTakenForTheMarks) {
  EXPECT_EQ(utf8(presentation_marks_as_marks(U"\uFC60")), "\u064E\u0651");  // shadda with fatha
  EXPECT_EQ(utf8(presentation_marks_as_marks(U"\uFE76")), "\u064E");         // fatha, isolated
  EXPECT_EQ(glyph_kind(presentation_marks_as_marks(U"\uFC62")), GlyphKind::marks);
  EXPECT_EQ(utf8(presentation_marks_as_marks(U"\uFEFB")), "\uFEFB");  // lam-alef: letters
  EXPECT_EQ(utf8(presentation_marks_as_marks(U"\uFC60\u0644")), "\uFC60\u0644");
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
