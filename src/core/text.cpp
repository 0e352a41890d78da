/*
 * UTF-8 helpers that all walk text through decode_at, which yields a scalar, its byte length and
 * whether it is valid; each walk adds that length to a byte offset. An invalid sequence still
 * consumes at least one byte, so every walk ends and no cut lands inside a valid character. The
 * ASCII helpers and replace_all work on bytes alone.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace orvek {

namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kReplacement = "\uFFFD";

using Decoded = Utf8Char;

// Decodes the UTF-8 sequence at `at`. An invalid sequence consumes its maximal prefix
// that could still have begun a valid one (at least one byte), so the caller always
// makes progress and never lands inside a valid character.
Decoded decode_at(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  std::size_t need = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  char32_t scalar = 0;
  // C0 and C1 are left out because they could only begin overlong two-byte forms, and F5 and above
  // would go past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    scalar = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    scalar = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    scalar = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 1, false};
  }
  std::size_t length = 1;
  for (std::size_t k = 0; k < need; ++k) {
    const std::size_t i = at + length;
    if (i >= bytes.size()) {
      return {0, length, false};
    }
    const std::uint8_t next = byte(i);
    // Only the first continuation byte has a narrowed range. For ED A0 80, A0 is above 9F, so ED
    // alone is one invalid step of length 1, and lossy_utf8 gives three U+FFFD for the three
    // bytes.
    const std::uint8_t lo = k == 0 ? low : 0x80;
    const std::uint8_t hi = k == 0 ? high : 0xBF;
    if (next < lo || next > hi) {
      return {0, length, false};
    }
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    scalar = (scalar << 6) | (next & 0x3F);
    ++length;
  }
  return {scalar, length, true};
}

// Byte offset just past the first n characters, and whether the text goes on after them.
std::pair<std::size_t, bool> prefix_end(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < n && at < text.size(); ++count) {
    at += decode_at(text, at).length;
  }
  return {at, at < text.size()};
}

}  // namespace

// The White_Space property: a fixed list of 25 characters.
bool is_white_space(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680) {
    return true;
  }
  if (c >= 0x2000 && c <= 0x200A) {
    return true;
  }
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

Utf8Char decode_utf8_at(std::string_view text, std::size_t at) { return decode_at(text, at); }

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += decode_at(text, at).length) {
    ++count;
  }
  return count;
}

std::string take_chars(std::string_view text, std::size_t n) {
  return std::string(text.substr(0, prefix_end(text, n).first));
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  // With n 2, "abc" gives end 2 and more true, so the result is "ab…" with n+1 characters; "ab"
  // gets no ellipsis.
  const auto [end, more] = prefix_end(text, n);
  std::string result(text.substr(0, end));
  if (more) {
    result += kEllipsis;
  }
  return result;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded d = decode_at(bytes, at);
    if (!d.valid) {
      return false;
    }
    at += d.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string result;
  result.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded d = decode_at(bytes, at);
    if (d.valid) {
      // Valid sequences are copied byte for byte, so valid input comes back unchanged.
      result.append(bytes.substr(at, d.length));
    } else {
      result.append(kReplacement);
    }
    at += d.length;
  }
  return result;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (!d.valid || !is_white_space(d.scalar)) {
      break;
    }
    begin += d.length;
  }
  // Trailing white space: find the start of the last run of white space characters.
  std::size_t end = begin;
  // A single forward pass. end moves past every character that is not white space, and invalid
  // ones count as not white space. So "a b  " ends after b and the inner space stays.
  for (std::size_t at = begin; at < text.size();) {
    const Decoded d = decode_at(text, at);
    at += d.length;
    if (!d.valid || !is_white_space(d.scalar)) {
      end = at;
    }
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lowercase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return result;
}

bool is_visible_ascii(std::string_view text) {
  // Bytes of multi-byte UTF-8 sequences fall below 0x20 or above 0x7E whatever the sign of char,
  // so any non-ASCII text fails.
  return std::ranges::all_of(text, [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would match at every offset, and start would never advance.
  if (from.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  std::size_t start = 0;
  // Each search starts after the last match: "aaa" with from "aa" replaces only the first pair and
  // keeps the final "a".
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    result.append(text.substr(start, at - start));
    result.append(to);
    start = at + from.size();
  }
  result.append(text.substr(start));
  return result;
}

}  // namespace orvek
