// What a glyph drawn in a PDF stands for, told from the characters the file maps it to,
// and how a right-to-left glyph's characters are handed to the text layer so that they
// come out in the order the file maps them. Pure; no PDF library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::rag {

enum class GlyphKind {
  empty,          // maps to nothing
  marks,          // combining marks only: drawn over a letter of another glyph
  right_to_left,  // its first character that is no mark is a right-to-left letter
  other,
};

bool is_combining_mark(char32_t c);
bool is_white_space(char32_t c);
bool is_right_to_left_letter(char32_t c);
bool has_right_to_left_letter(std::u32string_view text);
// A mark used only by right-to-left scripts (the Arabic harakat, the Hebrew points).
bool is_right_to_left_mark(char32_t c);
GlyphKind glyph_kind(std::u32string_view mapped);

// A glyph mapped to presentation forms of Arabic marks (U+FC60, shadda with fatha) as the
// marks they stand for, so that it is placed as a mark, on its letter; any other mapping
// as it is.
std::u32string presentation_marks_as_marks(std::u32string mapped);

// A right-to-left glyph's characters as the text layer lays them out evenly across the
// glyph from left to right: its letters reversed, so that they read in mapped order from
// right to left; and its marks, each with the letter it follows in the mapping (the first
// letter for a mark that leads).
struct RightToLeftGlyph {
  struct Mark {
    char32_t mark;
    std::size_t letter;  // index into letters
  };
  std::u32string letters;
  std::vector<Mark> marks;
};
RightToLeftGlyph split_right_to_left_glyph(std::u32string_view mapped);

}  // namespace orvek::rag
