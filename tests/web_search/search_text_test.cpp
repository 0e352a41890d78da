#include "web_search/search_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace orvek::web_search {
namespace {

TEST(NormalizeArabic, FoldsLowerCasesAndReducesTheRestToSingleSpaces) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", ""},
      {" ?! ...  ", ""},
      {"أحدث إصدار؟", "احدث اصدار"},
      {"Wi-Fi 6E", "wi fi 6e"},
      {"مكتبة المدينة", "مكتبه المدينه"},
      {"مستشفى", "مستشفي"},
      {"آمن ٱلبيت ؤ ئ", "امن البيت و ي"},
      {"مُحَمَّد", "مُحَمَّد"},               // vowel marks stay
      {"كتـــاب ـــ", "كتـــاب ـــ"},      // tatweel stays, even as a word of its own
      {"سنة ٢٠٢٤", "سنه ٢٠٢٤"},            // Arabic-Indic digits stay as they are
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // İ gives i and U+0307
      {"ΣΑΣ", "σασ"},                      // per character: no final-sigma form
      {"a\xD9\x98" "b", "a b"},             // U+0658 is no letter
      {"a\xE2\x80\x8D" "b", "a b"},         // a format character is no letter
      {"x\xFF y", "x y"},                   // an invalid byte is no letter
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_arabic(c.input), c.expected) << c.input;
}

TEST(CollapseWhitespace, JoinsWordsWithSingleSpaces) {
  EXPECT_EQ(collapse_whitespace("  a\t\tb \n c\xE2\x80\x83" "d  "), "a b c d");
  EXPECT_EQ(collapse_whitespace(" \xC2\xA0 \n"), "");
}

TEST(IsSearchTerm, NeedsThreeCharactersAndNoStopWord) {
  for (const char* word : {"كيف", "the", "نسخ", "ab", "سع", "latest", "الاخير", "versus"}) {
    EXPECT_FALSE(is_search_term(word)) << word;
  }
  for (const char* word : {"سعر", "gpu", "iphone"}) EXPECT_TRUE(is_search_term(word)) << word;
  // Two stop words are spelt as normalisation never spells them: they match only the raw
  // spelling, and "الاخيره" gets through (while "مقارنه" is a stop word of its own).
  EXPECT_FALSE(is_search_term("مقارنة"));
  EXPECT_EQ(normalize_arabic("مقارنة"), "مقارنه");
  EXPECT_FALSE(is_search_term("مقارنه"));
  EXPECT_FALSE(is_search_term("الاخيرة"));
  EXPECT_EQ(normalize_arabic("الاخيرة"), "الاخيره");
  EXPECT_TRUE(is_search_term("الاخيره"));
}

TEST(IsSkipAnswer, ReadsTheFirstNonBlankLine) {
  for (const char* answer : {"Skip", "SKIP.", "«تخطى»", "\"«لا»\"", "لا", "\n  \nno", "  skip  \nmore", "تخطي"}) {
    EXPECT_TRUE(is_skip_answer(answer)) << answer;
  }
  for (const char* answer : {"No, and more words", "", "  \n ", "skip this", "<think>skip</think>\nskip", "query: skip"}) {
    EXPECT_FALSE(is_skip_answer(answer)) << answer;
  }
}

TEST(PrepareWebQuery, CleansTheAnswerOrFallsBack) {
  const std::string line160(160, 'q');
  const std::string line161(161, 'q');
  const struct {
    std::string answer;
    std::string fallback;
    std::string expected;
  } cases[] = {
      {"<think>hmm</think>\n\"Query: latest GPU prices\"", "fb", "latest GPU prices"},
      {"query:ab", "the fallback", "the fallback"},
      {line161, "fb", "fb"},
      {line160, "fb", line160},
      {"abc", "fb", "abc"},
      {"QUERY: gpu prices", "fb", "QUERY: gpu prices"},        // prefixes are case-sensitive
      {"<think>never closed\nquery: x", "fb  text", "fb text"},  // nothing is left
      {"</think> stray tag stays", "fb", "</think> stray tag stays"},
      {"a<think>x</think>b<think>y</think>c", "fb", "abc"},
      {"Search: Query: nested", "fb", "Query: nested"},         // one prefix only
      {"  «\"أسعار  الذهب\"»  ", "fb", "أسعار الذهب"},
      {"استعلام البحث: سعر الذهب", "fb", "سعر الذهب"},
      {"\n\n  \n  second line wins\nthird", "fb", "second line wins"},
  };
  for (const auto& c : cases) EXPECT_EQ(prepare_web_query(c.answer, c.fallback), c.expected) << c.answer;
}

TEST(PrepareWebQuery, TheFallbackIsTheFirst400CharactersAfterCollapsing) {
  std::string fallback;
  std::string expected;
  for (int i = 0; i < 200; ++i) fallback += "سعر\n ";  // 1,000 characters
  for (int i = 0; i < 100; ++i) expected += "سعر ";
  EXPECT_EQ(prepare_web_query("<think>", fallback), expected);
}

}  // namespace
}  // namespace orvek::web_search
