#include "rag/chunk.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "rag/index_normalise.hpp"

namespace orvek::rag {
namespace {

std::string repeat(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// Words of four letters, each followed by a space but the last: 5n - 1 characters.
std::string words(std::size_t n, char letter = 'w') {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ' ';
    text += std::string(4, letter);
  }
  return text;
}

std::vector<TextChunk> chunk_text(const std::string& text) { return chunk_page_texts({PageText{std::nullopt, text}}); }

std::vector<std::string> contents(const std::vector<TextChunk>& chunks) {
  std::vector<std::string> texts;
  for (const TextChunk& chunk : chunks) texts.push_back(chunk.content);
  return texts;
}

TEST(Chunk, ShortTextIsOneTrimmedChunkWithoutPage) {
  const std::string text = words(160);  // 799 characters
  const auto chunks = chunk_text("\n  " + text + " \t\n");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], (TextChunk{std::nullopt, text}));
}

TEST(Chunk, ANewChunkStartsWithTheWordAlignedTailOfTheOneBefore) {
  const std::string one = words(120, 'a');  // 599 characters; spaces every fifth
  const std::string two = words(120, 'b');
  const auto chunks = chunk_text(one + "\n\n" + two);
  // The last 150 characters of `one` begin at 449, a space; the overlap is what follows.
  const std::string overlap = one.substr(450);
  ASSERT_EQ(overlap.size(), 149u);
  EXPECT_EQ(contents(chunks), (std::vector<std::string>{one, overlap + "\n\n" + two}));
}

TEST(Chunk, OverlapOfATailWithoutWhiteSpaceIsAllOfIt) {
  const std::string one = std::string(700, 'a');
  const std::string two = std::string(400, 'b');
  const auto chunks = chunk_text(one + "\n\n" + two);
  EXPECT_EQ(contents(chunks), (std::vector<std::string>{one, std::string(150, 'a') + "\n\n" + two}));
}

TEST(Chunk, LongPartsAreCutAtTheLastSentenceEndElseWhiteSpaceFromOffset501) {
  struct Case {
    std::string name;
    std::string text;
    std::string first_chunk;
  };
  const std::string latin_sentence = std::string(700, 'a') + ".";
  const std::string arabic_question = repeat("ع", 600) + "؟";
  const std::string arabic_stop = repeat("ع", 600) + "\u06D4";
  const Case cases[] = {
      {"full stop at 700", latin_sentence + std::string(1799, 'b'), latin_sentence},
      {"sentence end at 300 is too early, space at 950 serves",
       std::string(300, 'a') + "." + std::string(649, 'b') + " " + std::string(549, 'c'),
       std::string(300, 'a') + "." + std::string(649, 'b')},
      {"no sentence end nor space: a hard cut", std::string(1500, 'x'), std::string(1000, 'x')},
      {"Arabic question mark", arabic_question + repeat("غ", 600), arabic_question},
      {"Arabic full stop", arabic_stop + repeat("غ", 600), arabic_stop},
      {"a line feed is a sentence end", std::string(800, 'a') + "\n" + std::string(100, 'b') + " " +
                                            std::string(400, 'c'),
       std::string(800, 'a')},
      {"the last of several sentence ends", "aaa." + std::string(597, 'a') + "!" + std::string(200, 'a') + "?" +
                                                std::string(600, 'a'),
       "aaa." + std::string(597, 'a') + "!" + std::string(200, 'a') + "?"},
      {"sentence end at 500 is too early", std::string(500, 'a') + "." + std::string(999, 'b'),
       std::string(500, 'a') + "." + std::string(499, 'b')},
      {"sentence end at 501 is enough", std::string(501, 'a') + "." + std::string(999, 'b'),
       std::string(501, 'a') + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chunks = chunk_text(c.text);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].content, c.first_chunk);
    EXPECT_EQ(count_chars(chunks[0].content), count_chars(c.first_chunk));
  }
}

TEST(Chunk, PiecesMergeUpToExactlyTheBudget) {
  const std::string fits = std::string(98, 'a');
  const std::string piece = std::string(900, 'b');
  const auto merged = chunk_text(fits + "\n\n" + piece);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(count_chars(merged[0].content), 1000u);

  // One character more goes over: the short chunk is emitted and, under 151 characters,
  // passes no overlap on.
  const std::string over = std::string(99, 'a');
  EXPECT_EQ(contents(chunk_text(over + "\n\n" + piece)), (std::vector<std::string>{over, piece}));
}

TEST(Chunk, CountsCharactersNotBytes) {
  // 98 + 2 + 900 characters of two-byte Arabic letters still fit one chunk.
  const auto chunks = chunk_text(repeat("ب", 98) + "\n\n" + repeat("ت", 900));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(count_chars(chunks[0].content), 1000u);

  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "كلمة عربية طويلة نسبيا. ";
  for (const TextChunk& chunk : chunk_text(long_text)) {
    EXPECT_LE(count_chars(chunk.content), 1152u);
  }
}

TEST(Chunk, CarriageReturnLineFeedTextHasNoPartSeparator) {
  // 17 letters, CR LF, CR LF: 21 characters. The last line feed of the first window at or
  // beyond offset 501 is at 966 + 18 + 2 = 986, so the first piece ends at 987.
  const std::string unit = "abcdefghijklmnopq\r\n\r\n";
  const std::string text = repeat(unit, 60);
  const auto chunks = chunk_text(text);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].content, text.substr(0, 47 * 21 - 4));
}

TEST(Chunk, ThreeLineFeedsSplitLikeTwo) {
  EXPECT_EQ(contents(chunk_text("aaa\n\n\nbbb\n\n\n\n\nccc")), (std::vector<std::string>{"aaa\n\nbbb\n\nccc"}));
}

TEST(Chunk, BlankTextYieldsNoChunk) {
  EXPECT_TRUE(chunk_text(" \n\n\t\u3000\n\n\n").empty());
  EXPECT_TRUE(chunk_page_texts({}).empty());
}

TEST(Chunk, TheLastChunkIsNeverABareCopyOfTheTailBefore) {
  // Thirteen 70-letter parts fill 934 characters; the fourteenth flushes them, and the
  // remainder (the overlap "P\n\nP" and that part again) is the end of the chunk already
  // stored.
  const std::string part(70, 'z');
  std::vector<std::string> parts(14, part);
  std::string text;
  for (const std::string& p : parts) text += p + "\n\n";
  const auto chunks = chunk_text(text);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(count_chars(chunks[0].content), 934u);

  // A different last part is stored after its overlap.
  const auto with_new_end = chunk_text(text + "end");
  ASSERT_EQ(with_new_end.size(), 2u);
  EXPECT_EQ(with_new_end[1].content, part + "\n\n" + part + "\n\n" + part + "\n\n" + "end");
}

TEST(Chunk, AChunkKeepsThePageItBeganOnAndTheNextTakesThePageThatStartedIt) {
  const std::string page3 = words(140, 'c');       // 699 characters
  const std::string page4_start = words(20, 'd');  // 99: joins the chunk begun on page 3
  const std::string page4_next = words(120, 'e');  // 599: flushes it
  const auto chunks = chunk_page_texts({PageText{3, page3}, PageText{4, page4_start + "\n\n" + page4_next}});
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], (TextChunk{3, page3 + "\n\n" + page4_start}));
  // Its overlap comes from page 3, yet the chunk belongs to page 4.
  const std::string overlap = (page3 + "\n\n" + page4_start).substr(655);
  EXPECT_EQ(chunks[1], (TextChunk{4, overlap + "\n\n" + page4_next}));
  EXPECT_TRUE(overlap.starts_with("cccc"));
}

TEST(Chunk, IndexingNumbersChunksAndAddsTheirIndexText) {
  const auto indexed = index_chunks({TextChunk{2, "والكتاب مدرسة"}, TextChunk{5, "Hello, World"}});
  ASSERT_EQ(indexed.size(), 2u);
  EXPECT_EQ(indexed[0].ord, 0u);
  EXPECT_EQ(indexed[0].page, 2u);
  EXPECT_EQ(indexed[0].content, "والكتاب مدرسة");
  EXPECT_EQ(indexed[0].content_norm, "كتاب مدرسه");
  EXPECT_EQ(indexed[1].ord, 1u);
  EXPECT_EQ(indexed[1].content_norm, "hello world");
}

}  // namespace
}  // namespace orvek::rag
