// The sentence splitter of passages and replies. A sentence ends right after a line feed,
// "!", ".", "?", "؟" or "۔" (so a decimal point splits too).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::rag {

// Whether the character ends a sentence (the list above).
bool is_sentence_terminator(char32_t c);

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Byte ranges of the sentences, in order, on character boundaries and without overlap.
// Ranges whose trimmed content is empty are not listed, yet still end where they end.
std::vector<ByteRange> sentence_ranges(std::string_view text);

// The trimmed content of each range of sentence_ranges; never an empty text.
std::vector<std::string> split_sentences(std::string_view text);

}  // namespace orvek::rag
