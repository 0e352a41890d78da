/*
 * Exercises the UTF-8 text helpers. It covers take and truncate counted in characters without
 * splitting a code point, validity checks, lossy repair with U+FFFD, Unicode white-space trimming,
 * per-character versus whole-text lowercasing, and NFKD. The NFKD tests compare against ICU run on
 * the whole text and cover input decomposed in 64 KiB pieces. They also check that nfkd_within
 * returns the full form only when it fits the byte limit, and that a stream-safe grapheme joiner
 * follows every thirty non-starters. Character classes, replace_all and visible-ASCII checks close
 * the file.
 */
#include "core/text.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/sample_text.hpp"

namespace orvek {
namespace {

std::string repeat(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) {
    text += unit;
  }
  return text;
}

// One row serves both cut functions: take keeps the first n characters, and truncate does the same
// but appends "…" only when characters were dropped, so its result can hold n + 1 characters.
struct CutCase {
  std::string text;
  std::size_t n;
  std::string take;
  std::string truncate;
};

TEST(Text, TakeAndTruncateCountCharactersNotBytes) {
  const std::string arabic = "مرحبا بالعالم";  // 13 characters, 2 bytes each but the space
  const CutCase cases[] = {
      {repeat("a", 50), 48, repeat("a", 48), repeat("a", 48) + "…"},
      {repeat("a", 48), 48, repeat("a", 48), repeat("a", 48)},
      {"short", 48, "short", "short"},
      {"", 3, "", ""},
      {"abc", 0, "", "…"},
      {arabic, 5, "مرحبا", "مرحبا…"},
      {arabic, 6, "مرحبا ", "مرحبا …"},
      {arabic, 13, arabic, arabic},
      {"😀😀😀", 2, "😀😀", "😀😀…"},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.n));
    EXPECT_EQ(take_chars(c.text, c.n), c.take);
    EXPECT_EQ(truncate_chars(c.text, c.n), c.truncate);
    EXPECT_TRUE(is_valid_utf8(truncate_chars(c.text, c.n)));
  }
}

TEST(Text, ArabicIsNeverCutInsideACharacter) {
  const std::string text = repeat("ع", 60);
  for (std::size_t n = 0; n <= 61; ++n) {
    const std::string cut = take_chars(text, n);
    EXPECT_TRUE(is_valid_utf8(cut)) << n;
    // Each ع is two bytes, so n characters take 2n bytes, capped at 120 once n passes the 60
    // available; n = 61 gives 120.
    EXPECT_EQ(cut.size(), 2 * std::min<std::size_t>(n, 60)) << n;
  }
}

TEST(Text, Utf8ValidityAndLossyConversion) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  // Each stray or ill-formed byte gets its own replacement, while a sequence that was valid until
  // the text ended is replaced once as a whole.
  const Case cases[] = {
      {"plain", true, "plain"},
      {"عربي", true, "عربي"},
      {"a\xFF" "b", false, "a\uFFFD" "b"},
      {"\xC0\xAF", false, "\uFFFD\uFFFD"},          // overlong form
      {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xE2\x82", false, "\uFFFD"},                  // truncated sequence, one replacement
      {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    // The lossy form is what is printed on failure, since the raw bytes may not display.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.lossy;
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
  }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {" Test ", "Test"},
      {"\t\n test\r\n", "test"},
      {"\u00A0\u3000dev\u2003", "dev"},
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
      {"\u200Bx", "\u200Bx"},  // zero-width space is not white space
  };
  for (const auto& [input, trimmed] : cases) {
    EXPECT_EQ(trim_unicode_whitespace(input), trimmed) << input;
  }
  EXPECT_EQ(ascii_lowercase("TeST İ"), "test İ");
}

}  // namespace
}  // namespace orvek

namespace orvek {
namespace {

// Lowercases one decoded scalar at a time and steps by each character's byte length, so no letter
// sees its neighbours.
std::string lowercase_each(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_at(text, at);
    append_lowercase_char(out, c.scalar);
    at += c.length;
  }
  return out;
}

TEST(Text, LowerCasingPerCharacterHasNoContextButTheWholeTextHas) {
  struct Case {
    std::string text;
    std::string per_character;
    std::string whole;
  };
  const Case cases[] = {
      {"ΟΔΟΣ", "οδοσ", "οδος"},
      {"İ", "i\u0307", "i\u0307"},
      {"ABC def", "abc def", "abc def"},
      {"مرحبا", "مرحبا", "مرحبا"},
      {"ẞ", "ß", "ß"},
  };
  // A Greek capital sigma at the end of a word becomes final ς only when the whole text is seen;
  // character by character it is always σ. İ gives i plus a combining dot either way.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lowercase_each(c.text), c.per_character);
    EXPECT_EQ(lowercase_full(c.text), c.whole);
  }
}

TEST(Text, NfkdDecomposesLigaturesAndPresentationForms) {
  // U+FB01 is the fi ligature, U+FEFB a lam-alef presentation form, and U+0623 alef with hamza
  // above, which splits into alef and a combining hamza. An invalid byte becomes U+FFFD.
  EXPECT_EQ(nfkd("\uFB01"), "fi");
  EXPECT_EQ(nfkd("\uFEFB"), "\u0644\u0627");
  EXPECT_EQ(nfkd("\u0623"), "\u0627\u0654");
  EXPECT_EQ(nfkd("\xFF" "a"), "\uFFFD" "a");
}

// The text is decomposed in pieces of 64 KiB; marks out of canonical order that straddle
// a piece's end are still put in order with the letter they follow.
TEST(Text, NfkdWithinALimitIsTheWholeFormOrNothing) {
  const std::string marks_out_of_order = "a\u0301\u0316";  // acute (230) before grave below (220)
  const std::string in_order = "a\u0316\u0301";
  // Leads of 65534 to 65536 bytes put the letter and its out-of-order marks at slightly different
  // offsets around the first 64 KiB piece boundary.
  for (const std::size_t lead : {std::size_t{65534}, std::size_t{65535}, std::size_t{65536}}) {
    SCOPED_TRACE(lead);
    const std::string text = std::string(lead, 'x') + marks_out_of_order + "\uFB01";
    const std::string form = std::string(lead, 'x') + in_order + "fi";
    EXPECT_EQ(nfkd(text), form);
    // The limit is the form's exact byte size. At that size the whole form comes back, and one
    // byte less gives nullopt rather than a cut form.
    EXPECT_EQ(nfkd_within(text, form.size()), form);
    EXPECT_EQ(nfkd_within(text, form.size() - 1), std::nullopt);
  }
  // U+FDFA is 3 bytes and decomposes to 18 characters, 33 bytes.
  std::string ligatures;
  for (int i = 0; i < 100000; ++i) ligatures += "\uFDFA";
  // 100000 ligatures of 33 bytes each make 3300000 bytes, so that limit is met exactly and one
  // byte less refuses.
  EXPECT_EQ(nfkd_within(ligatures, 3300000).value_or("").size(), 3300000u);
  EXPECT_EQ(nfkd_within(ligatures, 3299999), std::nullopt);
  // One invalid byte becomes U+FFFD, which is three bytes, so a limit of 3 fits.
  EXPECT_EQ(nfkd_within("\xFF", 3), "\uFFFD");
}

// ICU's NFKD of the whole text in one call: what a text that needs no joiner must give.
std::string icu_nfkd(std::string_view text) {
  // ICU calls return at once if the status already holds a failure, so the single check after both
  // calls covers the instance lookup and the normalisation.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
  std::string out;
  // The text is converted to UTF-16 for ICU, and the result is appended back to out as UTF-8.
  normalizer->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
                        status)
      .toUTF8String(out);
  EXPECT_TRUE(U_SUCCESS(status));
  return out;
}

// Unicode's stream-safe text format: a combining grapheme joiner (U+034F, a starter) goes
// before the non-starter that would make a run of more than 30 in the NFKD form, so that
// no run the normaliser has to put in canonical order is longer than 30.
TEST(Text, NfkdPutsAGraphemeJoinerIntoEveryRunOfMoreThanThirtyNonStarters) {
  const std::string acute = "\u0301";  // combining class 230
  const std::string joiner = "\u034F";
  struct Case {
    std::string name;
    std::string text;
    std::string form;
  };
  // Thirty marks after a starter stay as they are, and the thirty-first gets a joiner in front of
  // it. U+0344 decomposes to two marks, and 29 + 2 passes 30, so the joiner goes before both. A
  // precomposed é decomposes to e plus a mark, so e ends the old run and its mark starts a new
  // one, which makes 31 with the 30 that follow.
  const Case cases[] = {
      {"thirty marks", "a" + repeat(acute, 30), "a" + repeat(acute, 30)},
      {"thirty-one marks", "a" + repeat(acute, 31), "a" + repeat(acute, 30) + joiner + acute},
      {"sixty-one marks", "a" + repeat(acute, 61),
       "a" + repeat(acute, 30) + joiner + repeat(acute, 30) + joiner + acute},
      {"a mark that decomposes to two goes whole after the joiner", "a" + repeat(acute, 29) + "\u0344",
       "a" + repeat(acute, 29) + joiner + "\u0308\u0301"},
      {"a starter whose compatibility form is a mark counts as one", "a" + repeat(acute, 30) + "\uFF9E",
       "a" + repeat(acute, 30) + joiner + "\u3099"},
      {"a letter ends the run", "a" + repeat(acute, 30) + "b" + repeat(acute, 30),
       "a" + repeat(acute, 30) + "b" + repeat(acute, 30)},
      {"the mark of a precomposed letter starts the next run", "a" + repeat(acute, 30) + "\u00E9" + repeat(acute, 30),
       "a" + repeat(acute, 30) + "e" + repeat(acute, 30) + joiner + acute},
      {"a joiner in the text ends the run", "a" + repeat(acute, 20) + joiner + repeat(acute, 20),
       "a" + repeat(acute, 20) + joiner + repeat(acute, 20)},
      {"a run with no letter before it", repeat(acute, 31), repeat(acute, 30) + joiner + acute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nfkd(c.text), c.form);
    EXPECT_EQ(nfkd_within(c.text, c.form.size()), c.form);
    // One byte below the form's size must fail, so the joiners count toward the limit.
    EXPECT_EQ(nfkd_within(c.text, c.form.size() - 1), std::nullopt);
  }
}

// Acute (230) and grave below (220) in turn have no boundary between them, and each pair is
// out of canonical order: every run of 30 between joiners is put in order on its own.
TEST(Text, NfkdOrdersALongRunOfMarksWithinItsRunsOfThirty) {
  constexpr std::size_t kMarks = 200001;  // past the 64 KiB pieces the text is decomposed in
  std::string text = "a";
  // Acute and grave below alternate, starting and ending with acute since the count is odd.
  for (std::size_t i = 0; i < kMarks; ++i) text += i % 2 == 0 ? "\u0301" : "\u0316";
  std::string form = "a";
  // The expected form splits the marks into runs of 30 joined by U+034F, with the grave-below
  // marks (class 220) first in each run. Each run starts on an even index, so count/2 of its marks
  // are grave below. A full run gives 15 and 15. The last run holds 200001 − 199980 = 21 marks and
  // gives 10 grave below and 11 acute.
  for (std::size_t first = 0; first < kMarks; first += 30) {
    const std::size_t count = std::min<std::size_t>(30, kMarks - first);
    if (first > 0) form += "\u034F";
    form += repeat("\u0316", count / 2) + repeat("\u0301", count - count / 2);
  }
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing two strings of several
  // hundred kilobytes.
  EXPECT_TRUE(nfkd(text) == form);
}

TEST(Text, NfkdLeavesTextWithoutLongRunsAsTheNormaliserWritesIt) {
  // These texts never exceed 30 non-starters in a run, so each must match ICU byte for byte and
  // hold no joiner. They are a mixed sample of over 300 KiB that crosses piece boundaries,
  // precomposed and Hangul text, runs of exactly 30 marks after a letter, and Arabic marks that
  // total 30 after lam.
  const std::string texts[] = {
      test::mixed_text(std::size_t{300} << 10),  // Arabic with its marks, Latin, across pieces
      "Vi\u1EC7t Nam, \u1EA5 \u1EAD, \uD55C\uAD6D\uC5B4, \u0915\u094D\u0937, \uFDFA \uFB01",
      "a" + repeat("\u0316\u0301", 15) + "b" + repeat("\u05B0\u05B8\u05BC", 10),
      repeat("\u0627\u0651\u064E", 1000) + "\u0644" + repeat("\u0651", 30),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    const std::string form = nfkd(text);
    EXPECT_TRUE(form == icu_nfkd(text));
    EXPECT_EQ(form.find("\u034F"), std::string::npos);
  }
}

TEST(Text, CharacterClasses) {
  struct Case {
    char32_t c;
    bool alphanumeric;
    bool white_space;
  };
  // The cases are these. Arabic letters and digits, superscript two and a Roman numeral count as
  // alphanumeric. A combining diaeresis does not, while the Arabic fatha does. U+0085 and the
  // ideographic space are white space, but zero-width space and U+FEFF are not.
  const Case cases[] = {
      {U'a', true, false},   {U'7', true, false},      {U'\u0628', true, false},
      {U'\u0663', true, false}, {U'\u00B2', true, false}, {U'\u2167', true, false},
      {U'\u0308', false, false}, {U'\u064E', true, false}, {U'-', false, false},
      {U' ', false, true},   {U'\u3000', false, true}, {U'\u0085', false, true},
      {U'\u200B', false, false}, {U'\uFEFF', false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
    EXPECT_EQ(is_alphanumeric(c.c), c.alphanumeric);
    EXPECT_EQ(is_white_space(c.c), c.white_space);
  }
  // count_chars counts code points: characters of one, two and four bytes here make 3.
  EXPECT_EQ(count_chars("aé😀"), 3u);
  std::string out;
  append_utf8(out, U'😀');
  EXPECT_EQ(out, "😀");
}

TEST(Text, ReplaceAllIsOneLeftToRightPassWithoutOverlap) {
  struct Case {
    std::string text, from, to, result;
  };
  // Matches are found left to right and never rescanned. "aaa" with "aa" replaced gives "ba",
  // replacement text that contains the pattern is not replaced again, and an empty pattern leaves
  // the text unchanged.
  const Case cases[] = {
      {"a   b", "  ", " ", "a  b"},
      {"aaa", "aa", "b", "ba"},
      {"&&", "&", "&amp;", "&amp;&amp;"},
      {"نص ونص", "نص", "x", "x وx"},
      {"abc", "", "x", "abc"},
      {"", "a", "b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.from);
    EXPECT_EQ(replace_all(c.text, c.from, c.to), c.result);
  }
}

TEST(Text, VisibleAsciiIsPrintableBytesAndTabOnly) {
  // Tab is the only control byte allowed. Newline, DEL, other control bytes and any byte above
  // 0x7F, as in the UTF-8 é, are refused, and empty text passes.
  EXPECT_TRUE(is_visible_ascii("text/html; charset=utf-8\t~"));
  EXPECT_TRUE(is_visible_ascii(""));
  EXPECT_FALSE(is_visible_ascii("text/\x01html"));
  EXPECT_FALSE(is_visible_ascii("a\x7F"));
  EXPECT_FALSE(is_visible_ascii("caf\xC3\xA9"));
  EXPECT_FALSE(is_visible_ascii("a\nb"));
}

}  // namespace
}  // namespace orvek
