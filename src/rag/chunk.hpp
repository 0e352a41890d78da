// Cuts a document's text into chunks of about a thousand characters that overlap a
// little, each labelled with the PDF page on which its new text began, and gives each its
// index text. Every length here counts Unicode scalar values, never bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvek::rag {

inline constexpr std::size_t CHUNK_CHARS = 1000;    // longest piece; budget of a merged chunk
inline constexpr std::size_t MIN_CUT_OFFSET = 501;  // earliest offset in a window a piece may end at
inline constexpr std::size_t OVERLAP_CHARS = 150;   // tail of a finished chunk the overlap comes from

// One unit of extracted text: a PDF page (numbered from 1) or a whole file (no page).
struct PageText {
  std::optional<std::uint32_t> page;
  std::string text;
};

struct TextChunk {
  std::optional<std::uint32_t> page;  // where the chunk's new text began, not its overlap
  std::string content;                // trimmed

  bool operator==(const TextChunk&) const = default;
};

struct ExtractedChunk {
  std::optional<std::uint32_t> page;
  std::string content;
  std::string content_norm;  // the index tokens of content joined by single spaces
  std::uint32_t ord = 0;     // position in the document's list, from 0
};

// The chunks of the units in document order. Parts are separated by blank lines ("\n\n");
// a part longer than CHUNK_CHARS is cut after its last sentence end, else its last white
// space, at or beyond MIN_CUT_OFFSET in each window, else hard; pieces are merged up to
// CHUNK_CHARS and each chunk after the first starts with the word-aligned tail of the one
// before. Never fails.
std::vector<TextChunk> chunk_page_texts(const std::vector<PageText>& pages);

// The chunks with their index text and order.
std::vector<ExtractedChunk> index_chunks(std::vector<TextChunk> chunks);

}  // namespace orvek::rag
