// How a page with right-to-left text is laid out into lines read in order, from where its
// pieces are drawn: the characters of lines with right-to-left letters, and the library's
// other lines whole. Pieces on one baseline (give or take a little: shaping engines raise
// some glyphs of a word) make one line, whatever lines the library cut; columns side by
// side are read whole, the right one first when they read right to left; parts one above
// the other are read top down. Pure; no PDF library.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace orvek::rag {

struct PagePiece {
  double start;     // along the line, left to right
  double end;
  double baseline;  // down the page
  double font_size;
  std::size_t letters;  // how much text it holds: its weight in telling a direction
  bool right_to_left;   // whether its paragraph reads right to left
};

struct PageLine {
  std::vector<std::size_t> pieces;  // into the pieces laid out, left to right
  bool right_to_left;               // the direction most of its pieces' paragraphs read
  bool starts_block;                // the first line of a column or of a part set apart
};

// The pieces' lines in reading order.
std::vector<PageLine> lay_out_page(std::span<const PagePiece> pieces);

}  // namespace orvek::rag
