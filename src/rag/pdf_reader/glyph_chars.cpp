#include "rag/pdf_reader/glyph_chars.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

namespace orvek::rag {

// Every glyph passes through these, so the Latin-1 range, with no mark and no
// right-to-left letter, is answered without ICU.
bool is_combining_mark(char32_t c) {
  if (c < 0x300) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0;
}

bool is_white_space(char32_t c) {
  if (c < 0x100) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0;
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_right_to_left_letter(char32_t c) {
  if (c < 0x590) return false;  // the first right-to-left letters are Hebrew's
  const UCharDirection direction = u_charDirection(static_cast<UChar32>(c));
  return direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC;
}

bool has_right_to_left_letter(std::u32string_view text) {
  for (const char32_t c : text) {
    if (is_right_to_left_letter(c)) return true;
  }
  return false;
}

bool is_right_to_left_mark(char32_t c) {
  if (!is_combining_mark(c)) return false;
  UScriptCode scripts[16];
  UErrorCode status = U_ZERO_ERROR;
  const int count = uscript_getScriptExtensions(static_cast<UChar32>(c), scripts, 16, &status);
  if (U_FAILURE(status) || count <= 0) return false;
  for (int i = 0; i < count; ++i) {
    if (!uscript_isRightToLeft(scripts[i])) return false;
  }
  return true;
}

GlyphKind glyph_kind(std::u32string_view mapped) {
  for (const char32_t c : mapped) {
    if (!is_combining_mark(c)) return is_right_to_left_letter(c) ? GlyphKind::right_to_left : GlyphKind::other;
  }
  return mapped.empty() ? GlyphKind::empty : GlyphKind::marks;
}

RightToLeftGlyph split_right_to_left_glyph(std::u32string_view mapped) {
  std::u32string letters;
  std::vector<std::size_t> mark_owner;  // per mark, its letter in mapped order
  std::u32string marks;
  for (const char32_t c : mapped) {
    if (is_combining_mark(c)) {
      marks.push_back(c);
      mark_owner.push_back(letters.empty() ? 0 : letters.size() - 1);
    } else {
      letters.push_back(c);
    }
  }
  RightToLeftGlyph glyph{.letters = std::u32string(letters.rbegin(), letters.rend()), .marks = {}};
  for (std::size_t i = 0; i < marks.size(); ++i) {
    glyph.marks.push_back({marks[i], letters.empty() ? 0 : letters.size() - 1 - mark_owner[i]});
  }
  return glyph;
}

}  // namespace orvek::rag
