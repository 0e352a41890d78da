// Words of extracted Arabic text, for the tests that read Arabic PDFs: white-space separated,
// and the same words with their combining marks (harakat, and hamza once NFKD has split it
// from its carrier) taken off, so that letters and marks can be checked apart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

#include "core/text.hpp"

namespace orvek::test {

inline std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_at(text, at);
    at += c.length;
    if (is_white_space(c.scalar)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      append_utf8(word, c.scalar);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

inline bool is_mark(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK; }

inline std::string without_marks(std::string_view word) {
  std::string bare;
  for (std::size_t at = 0; at < word.size();) {
    const Utf8Char c = decode_utf8_at(word, at);
    at += c.length;
    if (!is_mark(c.scalar)) append_utf8(bare, c.scalar);
  }
  return bare;
}

inline std::vector<std::string> without_marks(const std::vector<std::string>& words) {
  std::vector<std::string> bare;
  for (const auto& word : words) bare.push_back(without_marks(word));
  return bare;
}

}  // namespace orvek::test
