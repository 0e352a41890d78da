// Arabic PDFs from the producers an Arabic user's documents come from: PangoCairo (what GTK
// programs print through), Chromium's print to PDF, XeLaTeX and WebKitGTK's print, each in
// several fonts (scripts/make-arabic-pdf-producer-fixtures), read through the real reader
// program. Page 1 is one column: a title, a justified and a ragged paragraph, a numbered list;
// page 2 has two columns, the right one read first. The sources are in arabic_pdf_producers/text/.
#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "arabic_words.hpp"
#include "core/text.hpp"
#include "rag/extract.hpp"
#include "support/files.hpp"

namespace orvek::rag {
namespace {

namespace fs = std::filesystem;
using test::is_mark;
using test::without_marks;
using test::words_of;
using Words = std::vector<std::string>;

const fs::path kFixtures = fs::path(ORVEK_SOURCE_DIR) / "tests" / "rag" / "arabic_pdf_producers";

struct Fixture {
  const char* producer;
  const char* font;
};

void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.producer << "-" << fixture.font << ".pdf"; }

// Every file the script makes; its SKIPPED says which producer and font have none, and why.
const Fixture kCases[] = {
    {"cairo", "amiri"},          {"cairo", "noto-naskh-arabic"},    {"cairo", "noto-sans-arabic"},
    {"cairo", "alarabiya"},      {"cairo", "kacstbook"},            {"cairo", "dejavu-sans"},
    {"chromium", "amiri"},       {"chromium", "noto-naskh-arabic"}, {"chromium", "noto-sans-arabic"},
    {"chromium", "alarabiya"},   {"chromium", "kacstbook"},         {"chromium", "dejavu-sans"},
    {"xelatex", "amiri"},        {"xelatex", "alarabiya"},          {"xelatex", "dejavu-sans"},
    {"webkitgtk", "noto-sans-arabic"}, {"webkitgtk", "alarabiya"},  {"webkitgtk", "kacstbook"},
};

// The words of source files as the import stores text: in NFKD.
Words source_words(std::initializer_list<const char*> files) {
  Words words;
  for (const char* file : files) {
    const Words more = words_of(nfkd(test::read_file(kFixtures / "text" / (std::string(file) + ".txt"))));
    words.insert(words.end(), more.begin(), more.end());
  }
  return words;
}

std::string quoted(const Words& words, std::size_t from, std::size_t to) {
  std::string out = "«";
  for (std::size_t i = std::min(from, words.size()); i < std::min(to, words.size()); ++i) {
    if (out.size() > 2) out += ' ';
    out += words[i];
  }
  return out + "»";
}

// Empty when the lists are equal; else where they first part, with a few words on each side.
std::string first_difference(const Words& expected, const Words& read) {
  std::size_t at = 0;
  while (at < expected.size() && at < read.size() && expected[at] == read[at]) ++at;
  if (at == expected.size() && at == read.size()) return {};
  const std::size_t from = at < 3 ? 0 : at - 3;
  return "from word " + std::to_string(at + 1) + ": expected " + quoted(expected, from, at + 6) + ", read " +
         quoted(read, from, at + 6);
}

std::string listed(const Words& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "«" : ", «") + item + "»";
  return out;
}

bool contains(const Words& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::u32string scalars_of(std::string_view text) {
  std::u32string scalars;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_at(text, at);
    at += c.length;
    scalars.push_back(c.scalar);
  }
  return scalars;
}

// The word without the punctuation and brackets around it: "(3)" is 3, "2024-03-11،" is
// 2024-03-11. Checks of letters take cores, so that a bracket fault shows once, in the order.
std::string core_of(std::string_view word) {
  const std::u32string scalars = scalars_of(word);
  const auto is_edge = [](char32_t c) { return u_ispunct(static_cast<UChar32>(c)) != 0; };
  std::size_t begin = 0;
  std::size_t end = scalars.size();
  while (begin < end && is_edge(scalars[begin])) ++begin;
  while (end > begin && is_edge(scalars[end - 1])) --end;
  std::string core;
  for (std::size_t i = begin; i < end; ++i) append_utf8(core, scalars[i]);
  return core;
}

Words cores_of(const Words& words) {
  Words cores;
  for (const auto& word : words) {
    if (std::string core = core_of(word); !core.empty()) cores.push_back(std::move(core));
  }
  return cores;
}

// A word holding lam followed by alef: NFKD has already split any hamza or madda off the alef.
bool has_lam_alef(const std::string& bare_word) { return bare_word.find("لا") != std::string::npos; }

bool has_marks(std::string_view word) {
  const std::u32string scalars = scalars_of(word);
  return std::any_of(scalars.begin(), scalars.end(), is_mark);
}

bool is_latin_or_number(std::string_view word) {
  const std::u32string scalars = scalars_of(word);
  return std::any_of(scalars.begin(), scalars.end(), [](char32_t c) {
    return (c < 0x80 && u_isalpha(static_cast<UChar32>(c))) || u_isdigit(static_cast<UChar32>(c));
  });
}

// The cores of the words with a Latin letter or a digit of any script, in order.
Words latin_words_and_numbers(const Words& words) {
  Words found;
  for (const auto& core : cores_of(words)) {
    if (is_latin_or_number(core)) found.push_back(core);
  }
  return found;
}

// Amiri joins some letters through a kashida glyph that XeLaTeX's text gives as tatweel
// ("الـكتب"): the same word, as the keyword index takes it too.
Words without_tatweel(const Words& words) {
  Words plain;
  for (const auto& word : words) {
    if (std::string kept = replace_all(word, "ـ", ""); !kept.empty()) plain.push_back(std::move(kept));
  }
  return plain;
}

Words joined(Words first, const Words& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

class ArabicPdfProducers : public testing::TestWithParam<Fixture> {
 protected:
  void SetUp() override {
    const Fixture fixture = GetParam();
    ExtractOptions options;
    options.pdf_reader.program = fs::path(ORVEK_BUILD_DIR) / kPdfReaderProgram;
    const fs::path pdf = kFixtures / (std::string(fixture.producer) + "-" + fixture.font + ".pdf");
    const auto pages = extract_page_texts(pdf, options);
    ASSERT_TRUE(pages.has_value()) << error_debug(pages.error());
    ASSERT_EQ(pages->size(), 2u);
    ASSERT_EQ((*pages)[1].page, 2u);
    page_one_ = without_tatweel(words_of(nfkd((*pages)[0].text)));
    page_two_ = without_tatweel(words_of(nfkd((*pages)[1].text)));
    read_ = joined(page_one_, page_two_);
  }

  const Words source_one_ = source_words({"title", "justified", "ragged", "list"});
  const Words source_two_ = source_words({"right-column", "left-column"});
  const Words source_ = joined(source_one_, source_two_);
  Words page_one_, page_two_, read_;
};

TEST_P(ArabicPdfProducers, TheOneColumnPageHasTheSourceWordsInOrder) {
  const std::string difference = first_difference(without_marks(source_one_), without_marks(page_one_));
  EXPECT_TRUE(difference.empty()) << difference;
}

TEST_P(ArabicPdfProducers, EveryLamAlefWordIsWhole) {
  const Words read = without_marks(cores_of(read_));
  Words missing;
  for (const auto& word : without_marks(cores_of(source_))) {
    if (has_lam_alef(word) && !contains(read, word) && !contains(missing, word)) missing.push_back(word);
  }
  EXPECT_TRUE(missing.empty()) << "not read whole: " << listed(missing);
}

TEST_P(ArabicPdfProducers, LatinWordsAndNumbersStandAloneInTheirOrder) {
  const std::string difference =
      first_difference(latin_words_and_numbers(source_one_), latin_words_and_numbers(page_one_));
  EXPECT_TRUE(difference.empty()) << difference;
}

// Two neighbours read that are pieces of one source word, at least one of them no word itself.
TEST_P(ArabicPdfProducers, NoWordIsSplitByASpace) {
  const Words source = without_marks(cores_of(source_));
  const Words cores = cores_of(read_);
  const Words read = without_marks(cores);
  Words split;
  for (std::size_t i = 0; i + 1 < read.size(); ++i) {
    const bool pieces = !contains(source, read[i]) || !contains(source, read[i + 1]);
    if (pieces && contains(source, read[i] + read[i + 1])) split.push_back(cores[i] + " " + cores[i + 1]);
  }
  EXPECT_TRUE(split.empty()) << "split: " << listed(split);
}

// Only words whose letters were read, by a read word that is no source word itself: the other
// checks tell of lost letters.
TEST_P(ArabicPdfProducers, WordsWithMarksAreReadAsWritten) {
  const Words source = cores_of(source_);
  const Words read = cores_of(read_);
  Words misread;
  for (const auto& word : source) {
    if (!has_marks(word) || contains(read, word)) continue;
    const std::string bare = without_marks(word);
    const auto as_read = std::find_if(read.begin(), read.end(), [&](const auto& candidate) {
      return without_marks(candidate) == bare && !contains(source, candidate);
    });
    if (as_read == read.end()) continue;
    std::string note = word + " as " + *as_read;
    if (!contains(misread, note)) misread.push_back(std::move(note));
  }
  EXPECT_TRUE(misread.empty()) << "read otherwise: " << listed(misread);
}

TEST_P(ArabicPdfProducers, TheRightColumnIsReadWholeBeforeTheLeft) {
  const std::string difference = first_difference(without_marks(source_two_), without_marks(page_two_));
  EXPECT_TRUE(difference.empty()) << difference;
}

// A file the script made that the table above leaves out would never be read.
TEST(ArabicPdfProducerFiles, EveryFileIsInTheTable) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(kFixtures)) {
    if (entry.path().extension() == ".pdf") files.push_back(entry.path().filename().string());
  }
  std::vector<std::string> listed;
  for (const Fixture& fixture : kCases) listed.push_back(std::string(fixture.producer) + "-" + fixture.font + ".pdf");
  std::ranges::sort(files);
  std::ranges::sort(listed);
  EXPECT_EQ(files, listed);
}

INSTANTIATE_TEST_SUITE_P(Producers, ArabicPdfProducers, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Fixture>& info) {
                           std::string name = std::string(info.param.producer) + "_" + info.param.font;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace orvek::rag
