// The ICU-backed half of core/text: character properties, NFKD and full lower-casing.
// (White_Space is a short fixed list and stays in text.cpp, which the fuzz builds use
// without ICU.)
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <limits>
#include <string_view>

#include "core/text.hpp"

namespace orvek {

bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)) != 0; }

bool is_numeric_category(char32_t c) {
  const std::int8_t category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  return is_alphabetic(c) || is_numeric_category(c);
}

namespace {

// Unicode's stream-safe text format (UAX #15): no more than 30 non-starters (characters of
// a combining class other than 0) in a row. A longer run has no normalisation boundary,
// and the normaliser puts it in canonical order in time that grows with its square.
constexpr std::size_t kMostNonStarters = 30;
constexpr std::string_view kGraphemeJoiner = "\u034F";  // a starter that changes no rendering

// The non-starters a character's NFKD form begins and ends with, and whether it is made
// of nothing else.
struct NonStarters {
  std::size_t leading = 0;
  std::size_t trailing = 0;
  bool only = false;
};

NonStarters non_starters_of(const icu::Normalizer2& normalizer, UChar32 c) {
  if (c < 0x80 || normalizer.isInert(c)) {
    return {};
  }
  icu::UnicodeString decomposition;
  if (!normalizer.getDecomposition(c, decomposition)) {
    return normalizer.getCombiningClass(c) == 0 ? NonStarters{} : NonStarters{1, 1, true};
  }
  NonStarters counts{.only = true};
  for (int32_t i = 0; i < decomposition.length();) {
    const UChar32 part = decomposition.char32At(i);
    i += U16_LENGTH(part);
    if (normalizer.getCombiningClass(part) == 0) {
      counts.only = false;
      counts.trailing = 0;
    } else {
      counts.leading += counts.only ? 1 : 0;
      ++counts.trailing;
    }
  }
  return counts;
}

}  // namespace

std::optional<std::string> nfkd_within(std::string_view text, std::size_t limit) {
  const std::string repaired = is_valid_utf8(text) ? std::string() : lossy_utf8(text);
  const std::string_view valid = repaired.empty() ? text : std::string_view(repaired);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) {
    // ICU's data is linked in; this cannot happen in a working build
    return valid.size() <= limit ? std::optional<std::string>(valid) : std::nullopt;
  }
  // Piece by piece, so that one character's expansion (up to 18 for U+FDFA) cannot grow
  // far past the limit before it is noticed. A piece ends where the normaliser has a
  // boundary, once it has 64 KiB, so that the form is that of the whole text; or before
  // the non-starter that would make a run of more than 30, where a grapheme joiner goes
  // between the two pieces' forms, as in the stream-safe format. Nothing reorders across
  // the joiner, so each run is put in order on its own and the work stays linear.
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  std::string out;
  out.reserve(std::min(limit, valid.size() + valid.size() / 8));
  icu::StringByteSink<std::string> sink(&out);
  std::size_t run = 0;  // non-starters in a row at the end of the form so far
  for (std::size_t start = 0; start < valid.size();) {
    std::size_t end = start;
    bool joiner = false;
    while (end < valid.size()) {
      const Utf8Char next = decode_utf8_at(valid, end);
      const auto c = static_cast<UChar32>(next.scalar);
      const NonStarters counts = non_starters_of(*normalizer, c);
      if (run > 0 && run + counts.leading > kMostNonStarters) {
        joiner = true;
        break;
      }
      if (end - start >= kPiece && counts.leading == 0 && normalizer->hasBoundaryBefore(c)) break;
      run = counts.only ? run + counts.leading : counts.trailing;
      end += next.length;
    }
    const std::string_view piece = valid.substr(start, end - start);
    normalizer->normalizeUTF8(0, icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())), sink, nullptr,
                              status);
    if (U_FAILURE(status)) {
      return valid.size() <= limit ? std::optional<std::string>(valid) : std::nullopt;
    }
    if (joiner) {
      out += kGraphemeJoiner;
      run = 0;
    }
    if (out.size() > limit) return std::nullopt;
    start = end;
  }
  return out;
}

std::string nfkd(std::string_view text) {
  return *nfkd_within(text, std::numeric_limits<std::size_t>::max());
}

void append_lowercase_char(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return;
  }
  if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED)) {
    append_utf8(out, c);
    return;
  }
  UChar source[2];
  int32_t source_length = 0;
  U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strToLower(lowered, 8, source, source_length, "", &status);
  if (U_FAILURE(status)) {
    append_utf8(out, c);
    return;
  }
  for (int32_t i = 0; i < length;) {
    UChar32 unit;
    U16_NEXT(lowered, i, length, unit);
    append_utf8(out, static_cast<char32_t>(unit));
  }
}

std::string lowercase_full(std::string_view text) {
  const std::string valid = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())),
                            sink, nullptr, status);
  return U_SUCCESS(status) ? out : valid;
}

}  // namespace orvek
