// How the PDF reader lays out a page with right-to-left text, without a PDF: pieces placed
// as a page draws them (x to the right, baselines down the page), each a word here.
#include "rag/pdf_reader/page_layout.hpp"

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvek::rag {
namespace {

constexpr double kSize = 10;
constexpr double kLeading = 14;  // from one baseline to the next

// A page built word by word; each word's balance of right-to-left letters is its weight.
class Page {
 public:
  // A word from `start` to `end` on `baseline`; its index among the page's pieces.
  std::size_t word(double start, double end, double baseline, std::ptrdiff_t balance = 4) {
    pieces_.push_back({start, end, baseline, kSize, balance});
    return pieces_.size() - 1;
  }

  // A line of words of `width` apart by `gap`, from `start` rightwards.
  std::vector<std::size_t> line(double start, double baseline, int words, double width = 30, double gap = 3,
                                std::ptrdiff_t balance = 4) {
    std::vector<std::size_t> made;
    for (int i = 0; i < words; ++i) made.push_back(word(start + i * (width + gap), start + i * (width + gap) + width, baseline, balance));
    return made;
  }

  std::vector<PageLine> laid_out() const { return lay_out_page(pieces_); }

 private:
  std::vector<PagePiece> pieces_;
};

std::vector<std::vector<std::size_t>> pieces_of(const std::vector<PageLine>& lines) {
  std::vector<std::vector<std::size_t>> pieces;
  for (const PageLine& line : lines) pieces.push_back(line.pieces);
  return pieces;
}

TEST(PdfPageLayout, PiecesOnOneBaselineMakeOneLineWhateverLineTheLibraryPutThemIn) {
  Page page;
  // Given in the order of the library's lines: it cut the first line at a zero-width alef
  // and put its left part after the second line; a shaping engine raised one word 1.5 pt.
  const std::size_t right = page.word(200, 260, 100);
  const std::size_t second = page.word(100, 260, 100 + kLeading);
  const std::size_t left = page.word(100, 198, 100);
  const std::size_t alef = page.word(198, 198, 100, 1);
  const std::size_t raised = page.word(262, 290, 98.5);
  const auto lines = page.laid_out();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].pieces, (std::vector<std::size_t>{left, alef, right, raised}));
  EXPECT_EQ(lines[1].pieces, (std::vector<std::size_t>{second}));
  EXPECT_TRUE(lines[0].right_to_left);
}

TEST(PdfPageLayout, TwoColumnsAreReadWholeTheRightOneFirstOnARightToLeftPage) {
  for (const bool right_to_left : {true, false}) {
    SCOPED_TRACE(right_to_left ? "right to left" : "left to right");
    Page page;
    const std::ptrdiff_t balance = right_to_left ? 4 : -4;
    // A title across the page, then two columns of four lines whose baselines line up.
    const auto title = page.line(150, 60, 4, 40, 5, balance);
    std::vector<std::vector<std::size_t>> left, right;
    for (int row = 0; row < 4; ++row) {
      left.push_back(page.line(50, 100 + row * kLeading, 6, 30, 3, balance));
      right.push_back(page.line(280, 100 + row * kLeading, 6, 30, 3, balance));
    }
    std::vector<std::vector<std::size_t>> expected = {title};
    const auto& first = right_to_left ? right : left;
    const auto& second = right_to_left ? left : right;
    expected.insert(expected.end(), first.begin(), first.end());
    expected.insert(expected.end(), second.begin(), second.end());
    const auto lines = page.laid_out();
    EXPECT_EQ(pieces_of(lines), expected);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_TRUE(lines[1].starts_block);
    EXPECT_FALSE(lines[2].starts_block);
    EXPECT_TRUE(lines[5].starts_block);  // the second column
    EXPECT_EQ(lines[5].right_to_left, right_to_left);
  }
}

TEST(PdfPageLayout, ColumnsWhoseLinesDoNotLineUpAreStillReadWhole) {
  Page page;
  std::vector<std::vector<std::size_t>> left, right;
  for (int row = 0; row < 4; ++row) {
    right.push_back(page.line(280, 100 + row * kLeading, 6));
    left.push_back(page.line(50, 106 + row * kLeading, 6));
  }
  std::vector<std::vector<std::size_t>> expected = right;
  expected.insert(expected.end(), left.begin(), left.end());
  EXPECT_EQ(pieces_of(page.laid_out()), expected);
}

TEST(PdfPageLayout, WhiteSpaceThatOnlyRunsDownBetweenWordsIsNoGutter) {
  // Four justified lines whose word gaps happen to line up, as wide as their other gaps.
  Page page;
  std::vector<std::vector<std::size_t>> rows;
  for (int row = 0; row < 4; ++row) rows.push_back(page.line(50, 100 + row * kLeading, 8, 30, 12));
  EXPECT_EQ(pieces_of(page.laid_out()), rows);
}

TEST(PdfPageLayout, AListsNumbersAreNoColumn) {
  Page page;
  std::vector<std::vector<std::size_t>> rows;
  for (int row = 0; row < 4; ++row) {
    auto text = page.line(100, 100 + row * kLeading, 5);
    text.push_back(page.word(275, 285, 100 + row * kLeading, 0));  // "1." at the right, a gap before it
    rows.push_back(text);
  }
  EXPECT_EQ(pieces_of(page.laid_out()), rows);
}

TEST(PdfPageLayout, ALineTakesItsDirectionFromItsNeighboursInItsBlock) {
  Page page;
  // An Arabic paragraph with a line of Latin words and numbers in it ("Calendar 2024"),
  // then, set apart, a Latin paragraph with an Arabic word in a line.
  page.line(50, 100, 6, 30, 3, 5);
  page.line(50, 100 + kLeading, 3, 30, 3, -6);
  page.line(50, 100 + 2 * kLeading, 6, 30, 3, 5);
  page.line(50, 160, 6, 30, 3, -5);
  page.line(50, 160 + kLeading, 6, 30, 3, 1);
  page.line(50, 160 + 2 * kLeading, 6, 30, 3, -5);
  const auto lines = page.laid_out();
  ASSERT_EQ(lines.size(), 6u);
  std::vector<bool> directions;
  for (const PageLine& line : lines) directions.push_back(line.right_to_left);
  EXPECT_EQ(directions, (std::vector<bool>{true, true, true, false, false, false}));
  EXPECT_TRUE(lines[3].starts_block);
}

}  // namespace
}  // namespace orvek::rag
