// How a page with right-to-left text is laid out into lines read in order, from where its
// pieces are drawn: the characters of lines with right-to-left letters, and the library's
// other lines whole. Pieces on one baseline (give or take a little: shaping engines raise
// some glyphs of a word) make one line, whatever lines the library cut; columns side by
// side are read whole, the right one first when they read right to left; parts one above
// the other are read top down. A line reads right to left when, with the two lines
// before and after it in its block, it has no fewer right-to-left letters than
// left-to-right ones: a line of Latin words and numbers in an Arabic paragraph still reads
// as part of it. Pure; no PDF library.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace orvek::rag {

// Of the smaller font size: how far apart two baselines may be and still be one line's.
inline constexpr double kSameLineBaselines = 0.35;

struct PagePiece {
  double start;     // along the line, left to right
  double end;
  double baseline;  // down the page
  double font_size;
  std::ptrdiff_t balance;  // its right-to-left letters less its left-to-right ones
};

struct PageLine {
  std::vector<std::size_t> pieces;  // into the pieces laid out, left to right
  bool right_to_left;               // the direction of its paragraph, as its letters and its
                                    // neighbours' tell it
  bool starts_block;                // the first line of a column or of a part set apart
};

// The pieces' lines in reading order.
std::vector<PageLine> lay_out_page(std::span<const PagePiece> pieces);

}  // namespace orvek::rag
