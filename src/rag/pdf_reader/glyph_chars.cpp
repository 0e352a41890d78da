#include "rag/pdf_reader/glyph_chars.hpp"

#include <algorithm>
#include <iterator>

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

std::u32string presentation_marks_as_marks(std::u32string mapped) {
  // Presentation forms come after every letter and mark of the scripts that have them.
  constexpr char32_t kFirstPresentationForm = 0xFB50;
  if (mapped.empty() || mapped.front() < kFirstPresentationForm) return mapped;
  // The presentation forms that are marks alone, with the marks they decompose to (their
  // space or tatweel only carries the mark). A table, not ICU's normalizer: that loads its
  // data on first use, which the reader's confinement does not allow.
  static constexpr struct {
    char32_t form;
    char32_t marks[2];
  } kForms[] = {
      {0xFC5E, {0x064C, 0x0651}}, {0xFC5F, {0x064D, 0x0651}}, {0xFC60, {0x064E, 0x0651}},
      {0xFC61, {0x064F, 0x0651}}, {0xFC62, {0x0650, 0x0651}}, {0xFC63, {0x0651, 0x0670}},
      {0xFCF2, {0x064E, 0x0651}}, {0xFCF3, {0x064F, 0x0651}}, {0xFCF4, {0x0650, 0x0651}},
      {0xFE70, {0x064B, 0}},      {0xFE71, {0x064B, 0}},      {0xFE72, {0x064C, 0}},
      {0xFE74, {0x064D, 0}},      {0xFE76, {0x064E, 0}},      {0xFE77, {0x064E, 0}},
      {0xFE78, {0x064F, 0}},      {0xFE79, {0x064F, 0}},      {0xFE7A, {0x0650, 0}},
      {0xFE7B, {0x0650, 0}},      {0xFE7C, {0x0651, 0}},      {0xFE7D, {0x0651, 0}},
      {0xFE7E, {0x0652, 0}},      {0xFE7F, {0x0652, 0}},
  };
  std::u32string marks;
  for (const char32_t c : mapped) {
    const auto* form = std::find_if(std::begin(kForms), std::end(kForms), [c](const auto& f) { return f.form == c; });
    if (form == std::end(kForms)) return mapped;
    for (const char32_t mark : form->marks) {
      if (mark != 0) marks.push_back(mark);
    }
  }
  return marks;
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
