/*
 * Builds benchmark text by cycling through fixed Arabic and Latin sentences, paragraph by
 * paragraph, until the requested size is reached or passed.
 */
#include "support/sample_text.hpp"

#include <vector>

namespace orvek::test {

namespace {

const std::vector<std::string> kArabicSentences = {
    "ذَهَبَ الطالبُ إلى المدرسةِ في الصباحِ الباكرِ.",
    "هل قرأتَ الكتابَ الذي أعطيتُكَ إياه أمس؟",
    "تُعَدُّ المكتبةُ العامةُ مكاناً مناسباً للدراسةِ والبحثِ",
    "وفي عام ٢٠٢٤ بلغ عدد الزوار ۱۲۳٤ زائراً",
};
const std::vector<std::string> kLatinSentences = {
    "The quick brown fox jumps over the lazy dog.",
    "Financial reports for the third quarter are attached!",
    "Does the ﬁle include the appendix with the tables?",
    "Numbers like 3.14159 and 2,718 appear here and there",
};

}  // namespace

std::string mixed_text(std::size_t bytes) {
  std::string text;
  std::size_t counter = 0;
  // Checked only between paragraphs, so the text can overrun by up to one paragraph; zero bytes
  // gives an empty string.
  while (text.size() < bytes) {
    // counter carries across paragraphs: the first has 4 sentences (counter 0), the next 8
    // (counter 4).
    const std::size_t sentences = 4 + counter % 6;
    for (std::size_t i = 0; i < sentences; ++i, ++counter) {
      // The script switches every three sentences: counters 0-2 Arabic, 3-5 Latin.
      const auto& pool = (counter / 3) % 2 == 0 ? kArabicSentences : kLatinSentences;
      text += pool[counter % pool.size()];
      text += counter % 7 == 0 ? "\n" : " ";
    }
    text += "\n\n";
  }
  return text;
}

}  // namespace orvek::test
