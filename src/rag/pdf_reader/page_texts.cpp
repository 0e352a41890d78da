#include "rag/pdf_reader/page_texts.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

#include <PDFDoc.h>
#include <Stream.h>
#include <TextOutputDev.h>

#include "core/text.hpp"
#include "rag/pdf_reader/glyph_chars.hpp"
#include "rag/pdf_reader/line_order.hpp"
#include "rag/pdf_reader/rtl_glyph_output.hpp"

namespace orvek::rag {
namespace {

// UTF-8 as the library writes it: a value past U+10FFFF is left out.
void append(char32_t c, std::string& out) {
  if (c < 0x110000) append_utf8(out, c);
}

// A character's box along its line, whichever way the line runs on the page; on a
// horizontal line, the whole box of a character handed over for a right-to-left glyph.
DrawnChar drawn_char(const RtlGlyphOutput& output, const TextWord& word, int index) {
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  word.getCharBBox(index, &x_min, &y_min, &x_max, &y_max);
  const auto code = static_cast<char32_t>(*word.getChar(index));
  switch (word.getRotation()) {
    case 1:
      return {code, y_min, y_max, word.getFontSize()};
    case 2:
      return {code, -x_max, -x_min, word.getFontSize()};
    case 3:
      return {code, -y_max, -y_min, word.getFontSize()};
    default:
      if (const auto extent = output.extent_of(code, x_min, word.getBaseline())) {
        return {code, extent->start, extent->end, word.getFontSize()};
      }
      return {code, x_min, x_max, word.getFontSize()};
  }
}

// The spaces drawn on a horizontal line, as characters of it.
void add_drawn_spaces(const RtlGlyphOutput& output, const TextLine& line, std::vector<DrawnChar>& chars) {
  const TextWord* first = line.getWords();
  if (!first || first->getRotation() != 0 || chars.empty()) return;
  double start = chars.front().start;
  double end = chars.front().end;
  for (const DrawnChar& c : chars) {
    start = std::min(start, c.start);
    end = std::max(end, c.end);
  }
  for (const auto& space : output.spaces_on(first->getBaseline(), start, end)) {
    chars.push_back({U' ', space.start, space.end, first->getFontSize()});
  }
}

// Whether a block of lines reads from right to left: when it has no fewer right-to-left
// letters than left-to-right ones.
bool reads_right_to_left(const TextBlock& block) {
  std::ptrdiff_t balance = 0;
  for (const TextLine* line = block.getLines(); line; line = line->getNext()) {
    for (const TextWord* word = line->getWords(); word; word = word->getNext()) {
      std::u32string text;
      for (int i = 0; i < word->getLength(); ++i) text.push_back(static_cast<char32_t>(*word->getChar(i)));
      balance += right_to_left_balance(text);
    }
  }
  return balance >= 0;
}

// The line's text and a line feed; or, when it ends in a hyphen and another line of its
// run follows (`more`), the text without the hyphen, joined to that line. A line with a
// right-to-left letter is read as a line of a paragraph in the direction of its block,
// worked out once into `right_to_left`.
void append_line(const RtlGlyphOutput& output, const TextBlock& block, std::optional<bool>& right_to_left,
                 const TextLine& line, bool more, std::string& out) {
  std::u32string text;
  for (const TextWord* word = line.getWords(); word; word = word->getNext()) {
    for (int i = 0; i < word->getLength(); ++i) text.push_back(static_cast<char32_t>(*word->getChar(i)));
    if (word->hasSpaceAfter()) text.push_back(U' ');
  }
  bool joins = more && line.isHyphenated() && !text.empty();
  if (has_right_to_left_letter(text)) {
    std::vector<DrawnChar> chars;
    for (const TextWord* word = line.getWords(); word; word = word->getNext()) {
      for (int i = 0; i < word->getLength(); ++i) chars.push_back(drawn_char(output, *word, i));
    }
    add_drawn_spaces(output, line, chars);
    if (!right_to_left) right_to_left = reads_right_to_left(block);
    const char32_t last = text.back();
    text = logical_line_text(chars, *right_to_left);
    joins = joins && !text.empty() && text.back() == last;  // the hyphen still ends the line
  }
  if (joins) text.pop_back();
  for (const char32_t c : text) append(c, out);
  if (!joins) append(U'\n', out);
}

}  // namespace

PdfPageTexts::PdfPageTexts(const std::vector<char>& bytes)
    : document_(std::make_unique<PDFDoc>(
          new MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), Object(objNull)))) {}

PdfPageTexts::~PdfPageTexts() = default;

std::string PdfPageTexts::text(int index) {
  if (!document_->isOk() || index < 0 || index >= document_->getNumPages()) return {};
  // A fresh text layer for each page, as poppler-cpp's page text has: reused, the layer
  // grows slower page by page.
  RtlGlyphOutput output;
  document_->displayPage(&output, index + 1, 72, 72, 0, false, true, false);
  std::string out;
  for (const TextFlow* flow = output.getFlows(); flow; flow = flow->getNext()) {
    for (const TextBlock* block = flow->getBlocks(); block; block = block->getNext()) {
      std::optional<bool> right_to_left;  // worked out for a block with right-to-left text only
      for (const TextLine* line = block->getLines(); line; line = line->getNext()) {
        append_line(output, *block, right_to_left, *line, line->getNext() || block->getNext(), out);
      }
    }
    append(U'\n', out);
  }
  append(U'\f', out);
  return out;
}

}  // namespace orvek::rag
