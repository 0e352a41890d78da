// Character-safe text helpers. Lengths here count Unicode scalar values of UTF-8 text;
// no function splits a character's byte sequence.
#pragma once

#include <cstddef>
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

}  // namespace orvek
