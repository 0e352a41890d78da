// Character-safe text helpers. Lengths here count Unicode scalar values of UTF-8 text;
// no function splits a character's byte sequence.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvek {

// The first n characters (the whole text when it is shorter).
std::string take_chars(std::string_view text, std::size_t n);

// The first n characters followed by "…" when the text is longer than n characters;
// otherwise the whole text.
std::string truncate_chars(std::string_view text, std::size_t n);

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

// Only A to Z change.
std::string ascii_lowercase(std::string_view text);

// Whether every byte is printable ASCII (0x20 to 0x7E) or a tab, as a header value should be.
bool is_visible_ascii(std::string_view text);

// Every occurrence of `from`, left to right and without overlap, replaced by `to`; the
// replacements are not searched again. An empty `from` changes nothing.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// One step of a walk over UTF-8 text: the scalar at a byte offset and how many bytes it
// takes. An invalid sequence consumes its maximal prefix (at least one byte) and is not valid.
struct Utf8Char {
  char32_t scalar = 0;
  std::size_t length = 0;
  bool valid = false;
};
Utf8Char decode_utf8_at(std::string_view text, std::size_t at);

// Appends the UTF-8 form of a scalar value. Inline, for the PDF reader program too, which
// links nothing else of the core.
inline void append_utf8(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

// Number of characters (Unicode scalar values; an invalid byte run counts as one).
std::size_t count_chars(std::string_view text);

// Unicode character properties (ICU behind them).
bool is_white_space(char32_t c);            // White_Space
bool is_alphabetic(char32_t c);             // Alphabetic
bool is_numeric_category(char32_t c);       // general category Nd, Nl or No
bool is_alphanumeric(char32_t c);           // Alphabetic, or Nd, Nl or No

// The NFKD form of the text (invalid bytes become U+FFFD first), in Unicode's stream-safe
// format: a U+034F COMBINING GRAPHEME JOINER goes before the non-starter that would make a
// run of more than 30, so that the time stays linear however long a run of marks is. Text
// without such runs gets exactly its NFKD form.
std::string nfkd(std::string_view text);
// The same, or nothing once the form would be longer than `limit` bytes: the work and the
// memory stop near the limit, however far the text would expand.
std::optional<std::string> nfkd_within(std::string_view text, std::size_t limit);

// Appends the full lower-case mapping of one character taken without context (root
// locale): Σ always gives σ, İ gives i and U+0307.
void append_lowercase_char(std::string& out, char32_t c);

// Full lower-casing of a whole text in the root locale, context included (a final Σ
// gives ς).
std::string lowercase_full(std::string_view text);

}  // namespace orvek
