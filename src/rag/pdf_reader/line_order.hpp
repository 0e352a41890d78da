// The text of a PDF page's lines in the order they are read, from their characters as the
// page draws them: each line's letters in logical order with its word breaks, the word gaps
// its page shows, and whether the page's right-to-left runs came out with their brackets
// mirrored. A PDF places glyphs left to right, so right-to-left text arrives in visual
// order; the Unicode bidirectional algorithm, run from visual to logical order, gives
// Arabic, numbers and Latin words back in their logical order with the spaces between
// them. Pure; no PDF library.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::rag {

// One character of a line: its box's extent along the line (left to right for upright
// text) and its font size, in the same units.
struct DrawnChar {
  char32_t code;
  double start;
  double end;
  double font_size;
};

// The value the sorted values would hold at index `n`, which must be below their count.
double nth_smallest(std::vector<double> values, std::size_t n);

// Right-to-left letters less left-to-right ones: summed over a paragraph, it tells the
// paragraph's direction.
std::ptrdiff_t right_to_left_balance(std::u32string_view text);

// What a line shows of its word breaks: the widths of the spaces drawn between its letters
// (in font sizes), how many gaps with no space drawn look like word gaps (those after a
// letter that joins the next one, a Latin letter or a digit; not after an Arabic letter
// that joins no next one, after which a font may set space within a word, nor next to
// punctuation, where a justified line stretches its space further), and its word gap:
// the lower quartile of those gaps, when there are three or more (the wider ones may part
// the cells of a table).
struct LineGaps {
  std::vector<double> spaces_drawn;
  std::size_t undrawn_word_gaps = 0;
  std::optional<double> word_gap;
};

// A line's characters as drawn, sorted and measured once for page_words and logical_line:
// its letters by the middles of their boxes along it, its combining marks, and for each
// letter after the first the gap from the furthest end before it (in font sizes) and
// whether a space is drawn there (a white-space character among the characters that is
// not drawn over a letter), with what its gaps show.
struct DrawnLine {
  explicit DrawnLine(std::span<const DrawnChar> chars);
  std::vector<DrawnChar> letters;
  std::vector<DrawnChar> marks;
  std::vector<double> gaps;
  std::vector<char> space_drawn;  // a flag per gap
  LineGaps shown;
};

// How a page's words break, from its lines. A producer that draws its spaces (two thirds or
// more of the page's word breaks are spaces drawn) sets `space_width`, the middle width of
// its spaces: then words break at spaces drawn, and elsewhere only at gaps wider than two
// spaces (a shaping engine leaves gaps within words). Otherwise (XeLaTeX draws a space
// glyph only here and there) `word_gap` is the lower quartile of its lines' word gaps, for
// lines too short to tell their own, so that the tight lines of a justified column keep
// theirs.
struct PageWords {
  std::optional<double> space_width;
  std::optional<double> word_gap;
};
PageWords page_words(std::span<const LineGaps> lines);

// A line in logical order, each character with whether it stands in a right-to-left run.
struct LogicalLine {
  std::u32string text;
  std::vector<char> right_to_left;  // a flag per character
};

// The line's letters read in logical order for a line of a right-to-left or a
// left-to-right paragraph, with each combining mark after the letter under it (the one
// whose box holds the mark's middle, else the nearest). A number drawn beside a Latin word
// stays in that word's run ("Calendar 2024"), and a date drawn year first from left to
// right ("2024-03-11") is read as drawn. A tatweel drawn between two letters of a word,
// without marks of its own, is the font's elongation and is left out.
// Words break where a space is drawn between two letters, and at gaps as `page` has it: on
// a page whose producer draws no spaces, at a gap of at least three quarters of the line's
// word gap or 0.6 of the page's, whichever is less (a lone word whose letters the font sets
// a little apart stays whole; a row of a table, whose cells' gaps are far wider than its
// word gaps, still breaks at them); with neither known, at least a tenth of the font size,
// as the library has it. A gap between a right-to-left letter and a Latin letter or a
// digit always breaks.
LogicalLine logical_line(const DrawnLine& line, bool right_to_left, const PageWords& page = {});

// Whether the brackets in the right-to-left runs of a page's lines came out mirrored: a
// producer that maps a glyph to the character drawn, not the one meant, gives ")أي 1445("
// for "(أي 1445)". Told by the pairs on one line: more closed before they open than after.
bool brackets_drawn_mirrored(std::span<const LogicalLine> lines);

// The line's text, with the mirrored characters of its right-to-left runs mirrored back
// when `mirror` is set.
std::u32string line_text(const LogicalLine& line, bool mirror);

}  // namespace orvek::rag
