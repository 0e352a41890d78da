// The text of one line of a PDF page in the order it is read, from its characters as the
// page draws them. A PDF places glyphs left to right, so right-to-left text arrives in
// visual order; the Unicode bidirectional algorithm, run from visual to logical order,
// gives Arabic, numbers and Latin words back in their logical order with the spaces
// between them. Pure; no PDF library.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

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

// The line's letters by the middles of their boxes along it; one space wherever a space
// is drawn between two of them (a white-space character among `chars`) or a letter
// starts more than a tenth of the font size past the furthest end before it; each
// combining mark after the letter under it (the one whose box holds the mark's middle,
// else the nearest); the whole put in logical order for a line of a right-to-left or a
// left-to-right paragraph.
std::u32string logical_line_text(std::span<const DrawnChar> chars, bool right_to_left);

}  // namespace orvek::rag
