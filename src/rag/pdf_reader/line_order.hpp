// The text of one line of a PDF page in the order it is read, from its characters as the
// page draws them. A PDF places glyphs left to right, so right-to-left text arrives in
// visual order; the Unicode bidirectional algorithm, run from visual to logical order,
// gives Arabic, numbers and Latin words back in their logical order with the spaces
// between them. Pure; no PDF library.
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

// Right-to-left letters less left-to-right ones: summed over a paragraph, it tells the
// paragraph's direction.
std::ptrdiff_t right_to_left_balance(std::u32string_view text);

// The gap between words on a line that draws no space, in font sizes, as the line's own
// gaps show it: the middle of its gaps after letters that join the next one and after
// Latin letters and digits (not after an Arabic letter that joins no next one, after which
// a font may set space within a word, nor after punctuation, after which a justified line
// stretches its space further). None for a line that draws spaces or has fewer than three
// such gaps.
std::optional<double> line_word_gap(std::span<const DrawnChar> chars);

// The word gap of a page, for its lines too short to tell their own: the lower quartile of
// its lines' own word gaps, so that the tightest lines of a justified column still keep
// theirs. None without any.
std::optional<double> page_word_gap(std::vector<double> line_word_gaps);

// A line in logical order, each character with whether it stands in a right-to-left run.
struct LogicalLine {
  std::u32string text;
  std::vector<bool> right_to_left;
};

// The line's letters by the middles of their boxes along it, read in logical order for a
// line of a right-to-left or a left-to-right paragraph, with each combining mark after the
// letter under it (the one whose box holds the mark's middle, else the nearest). A number
// drawn beside a Latin word stays in that word's run ("Calendar 2024"). A tatweel drawn
// between two letters of a word, without marks of its own, is the font's elongation and
// is left out.
// Words break where a space is drawn between two letters (a white-space character among
// `chars` that is not drawn over a letter). A line that draws spaces breaks nowhere else
// but at a gap wider than two of its spaces; on other lines a gap breaks words when it is
// at least three quarters of the line's word gap (line_word_gap), or on a line too short to
// tell, 0.6 of `page_word_gap` (a lone word whose letters the font sets a little apart
// stays whole); with neither known, at least a tenth of the font size, as the library has
// it. A gap between a right-to-left letter and a Latin letter or a digit always breaks.
LogicalLine logical_line(std::span<const DrawnChar> chars, bool right_to_left,
                         std::optional<double> page_word_gap = std::nullopt);

// Whether the brackets in the right-to-left runs of a page's lines came out mirrored: a
// producer that maps a glyph to the character drawn, not the one meant, gives ")أي 1445("
// for "(أي 1445)". Told by the pairs on one line: more closed before they open than after.
bool brackets_drawn_mirrored(std::span<const LogicalLine> lines);

// The line's text, with the mirrored characters of its right-to-left runs mirrored back
// when `mirror` is set.
std::u32string line_text(const LogicalLine& line, bool mirror);

}  // namespace orvek::rag
