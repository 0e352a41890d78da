/*
 * Splits text into sentence byte ranges by walking it one UTF-8 character at a time and closing a
 * range right after each terminator; split_sentences then copies out each range's trimmed content.
 * For "Hi. Bye" the ranges are [0,3) and [3,7), giving "Hi." and "Bye".
 */
#include "rag/sentences.hpp"

#include "core/text.hpp"

namespace orvek::rag {

bool is_sentence_terminator(char32_t c) {
  return c == U'\n' || c == U'!' || c == U'.' || c == U'?' || c == U'\u061F' || c == U'\u06D4';
}

std::vector<ByteRange> sentence_ranges(std::string_view text) {
  std::vector<ByteRange> ranges;
  const auto close = [&](std::size_t start, std::size_t end) {
    if (!trim_unicode_whitespace(text.substr(start, end - start)).empty()) {
      ranges.push_back({start, end});
    }
  };
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_at(text, at);
    at += c.length;
    // Only a validly decoded character can end a sentence, so stray bytes stay inside the current
    // range.
    if (c.valid && is_sentence_terminator(c.scalar)) {
      close(start, at);
      start = at;
    }
  }
  if (start < text.size()) {
    close(start, text.size());
  }
  return ranges;
}

std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> sentences;
  for (const ByteRange& range : sentence_ranges(text)) {
    sentences.emplace_back(trim_unicode_whitespace(text.substr(range.start, range.end - range.start)));
  }
  return sentences;
}

}  // namespace orvek::rag
