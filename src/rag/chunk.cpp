#include "rag/chunk.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "core/text.hpp"
#include "rag/index_normalise.hpp"
#include "rag/sentences.hpp"

namespace orvek::rag {

namespace {

constexpr std::string_view kPartSeparator = "\n\n";

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// One window of a part: up to CHUNK_CHARS characters from a byte offset, each with its
// scalar (U+FFFD for an invalid byte run, which counts as one character) and the byte
// offset just past it.
struct Window {
  std::array<char32_t, CHUNK_CHARS> scalars{};
  std::array<std::size_t, CHUNK_CHARS> ends{};
  std::size_t size = 0;

  void fill(std::string_view text, std::size_t start) {
    size = 0;
    for (std::size_t at = start; size < CHUNK_CHARS && at < text.size(); ++size) {
      const Utf8Char c = decode_utf8_at(text, at);
      at += c.length;
      scalars[size] = c.valid ? c.scalar : 0xFFFD;
      ends[size] = at;
    }
  }

  // The byte offset just past the last character at MIN_CUT_OFFSET or beyond that
  // passes the test, or nothing.
  template <typename Test>
  std::optional<std::size_t> cut_after_last(Test test) const {
    for (std::size_t k = size; k-- > MIN_CUT_OFFSET;) {
      if (test(scalars[k])) {
        return ends[k];
      }
    }
    return std::nullopt;
  }
};

// Cuts a part into pieces of at most CHUNK_CHARS characters, each trimmed and non-empty.
std::vector<std::string_view> cut_into_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  Window window;
  for (std::size_t start = 0; start < text.size();) {
    window.fill(text, start);
    std::size_t end = window.ends[window.size - 1];
    if (end < text.size()) {  // more than CHUNK_CHARS characters remain
      end = window.cut_after_last(is_sentence_terminator)
                .or_else([&] { return window.cut_after_last(is_white_space); })
                .value_or(end);
    }
    const std::string_view piece = trim_unicode_whitespace(text.substr(start, end - start));
    if (!piece.empty()) {
      pieces.push_back(piece);
    }
    start = end;
  }
  return pieces;
}

// The overlap a finished chunk passes on: the text after the first white space among
// its last OVERLAP_CHARS characters (all of them when none is white space); nothing for
// a text of OVERLAP_CHARS characters or fewer.
std::string_view overlap_of(std::string_view text, std::size_t chars) {
  if (chars <= OVERLAP_CHARS) {
    return {};
  }
  std::size_t at = 0;
  for (std::size_t skipped = 0; skipped < chars - OVERLAP_CHARS; ++skipped) {
    at += decode_utf8_at(text, at).length;
  }
  const std::size_t tail = at;
  while (at < text.size()) {
    const Utf8Char c = decode_utf8_at(text, at);
    at += c.length;
    if (c.valid && is_white_space(c.scalar)) {
      return text.substr(at);
    }
  }
  return text.substr(tail);
}

class Chunker {
 public:
  void add_piece(std::string_view piece, std::optional<std::uint32_t> page) {
    const std::size_t piece_chars = count_chars(piece);
    if (!is_blank(current_) && current_chars_ + kPartSeparator.size() + piece_chars > CHUNK_CHARS) {
      chunks_.push_back({chunk_page_, std::string(trim_unicode_whitespace(current_))});
      std::string overlap(overlap_of(current_, current_chars_));
      current_chars_ = count_chars(overlap);
      current_ = std::move(overlap);
      chunk_page_ = page;
    }
    if (is_blank(current_)) {
      chunk_page_ = page;
    }
    if (!current_.empty()) {
      current_ += kPartSeparator;
      current_chars_ += kPartSeparator.size();
    }
    current_ += piece;
    current_chars_ += piece_chars;
  }

  // The remainder, unless it is only the overlap the last chunk already ends with.
  std::vector<TextChunk> finish() && {
    const std::string_view rest = trim_unicode_whitespace(current_);
    if (!rest.empty() && (chunks_.empty() || !chunks_.back().content.ends_with(rest))) {
      chunks_.push_back({chunk_page_, std::string(rest)});
    }
    return std::move(chunks_);
  }

 private:
  std::string current_;
  std::size_t current_chars_ = 0;
  std::optional<std::uint32_t> chunk_page_;
  std::vector<TextChunk> chunks_;
};

}  // namespace

std::vector<TextChunk> chunk_page_texts(const std::vector<PageText>& pages) {
  Chunker chunker;
  for (const PageText& unit : pages) {
    const std::string_view text = unit.text;
    for (std::size_t begin = 0; begin <= text.size();) {
      std::size_t end = text.find(kPartSeparator, begin);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view part = trim_unicode_whitespace(text.substr(begin, end - begin));
      if (!part.empty()) {
        for (std::string_view piece : cut_into_pieces(part)) {
          chunker.add_piece(piece, unit.page);
        }
      }
      begin = end + kPartSeparator.size();
    }
  }
  return std::move(chunker).finish();
}

std::vector<ExtractedChunk> index_chunks(std::vector<TextChunk> chunks) {
  std::vector<ExtractedChunk> indexed;
  indexed.reserve(chunks.size());
  for (TextChunk& chunk : chunks) {
    std::string norm = index_text(chunk.content);
    indexed.push_back({chunk.page, std::move(chunk.content), std::move(norm),
                       static_cast<std::uint32_t>(indexed.size())});
  }
  return indexed;
}

}  // namespace orvek::rag
