#include "rag/pdf_reader/page_texts.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

#include <PDFDoc.h>
#include <Stream.h>
#include <TextOutputDev.h>

#include "core/text.hpp"
#include "rag/pdf_reader/glyph_chars.hpp"
#include "rag/pdf_reader/line_order.hpp"
#include "rag/pdf_reader/page_layout.hpp"
#include "rag/pdf_reader/rtl_glyph_output.hpp"

namespace orvek::rag {
namespace {

// In points: how far a space drawn on one of the library's lines may lie from its
// baseline, half the grain the glyph output matches baselines to, as both sides compute
// them alike.
constexpr double kBaselineSlack = 1.0 / 128;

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

void add_chars(const RtlGlyphOutput& output, const TextLine& line, std::vector<DrawnChar>& chars) {
  for (const TextWord* word = line.getWords(); word; word = word->getNext()) {
    for (int i = 0; i < word->getLength(); ++i) chars.push_back(drawn_char(output, *word, i));
  }
}

// The spaces drawn on a horizontal line at `baseline`, as characters of it.
void add_drawn_spaces(const RtlGlyphOutput& output, double baseline, double reach, std::vector<DrawnChar>& chars) {
  if (chars.empty()) return;
  double start = chars.front().start;
  double end = chars.front().end;
  double font_size = chars.front().font_size;
  for (const DrawnChar& c : chars) {
    start = std::min(start, c.start);
    end = std::max(end, c.end);
    font_size = std::max(font_size, c.font_size);
  }
  for (const auto& space : output.spaces_on(baseline, reach, start, end)) {
    chars.push_back({U' ', space.start, space.end, font_size});
  }
}

// A line of the library's layout, in its order.
struct LibraryLine {
  const TextLine* line = nullptr;
  std::u32string text{};  // the library's: its words, with a space where it sees one after a word
  bool more = false;  // another line of its flow follows
  bool ends_flow = false;
  bool has_right_to_left_letter = false;
  std::ptrdiff_t balance = 0;  // its right-to-left letters less its left-to-right ones
  // Whether its block reads from right to left: when the block has no fewer right-to-left
  // letters than left-to-right ones.
  bool block_right_to_left = false;
};

// One line of the page's text: the library's own, or one to read from its characters.
struct OutputLine {
  std::u32string text;
  std::vector<DrawnChar> chars;
  bool read_from_chars = false;
  bool right_to_left = false;
  char32_t hyphen = 0;  // the hyphen that ends it and joins it to the next line, if any
};

class PageReader {
 public:
  explicit PageReader(const RtlGlyphOutput& output) : output_(output) {
    for (const TextFlow* flow = output.getFlows(); flow; flow = flow->getNext()) {
      for (const TextBlock* block = flow->getBlocks(); block; block = block->getNext()) {
        const std::size_t block_start = lines_.size();
        std::ptrdiff_t block_balance = 0;
        for (const TextLine* line = block->getLines(); line; line = line->getNext()) {
          LibraryLine read{.line = line, .more = line->getNext() || block->getNext()};
          for (const TextWord* word = line->getWords(); word; word = word->getNext()) {
            std::u32string text;
            for (int i = 0; i < word->getLength(); ++i) text.push_back(static_cast<char32_t>(*word->getChar(i)));
            read.balance += right_to_left_balance(text);
            read.text += text;
            if (word->hasSpaceAfter()) read.text.push_back(U' ');
          }
          read.has_right_to_left_letter = has_right_to_left_letter(read.text);
          any_right_to_left_ = any_right_to_left_ || read.has_right_to_left_letter;
          block_balance += read.balance;
          lines_.push_back(std::move(read));
        }
        balance_ += block_balance;
        for (std::size_t i = block_start; i < lines_.size(); ++i) lines_[i].block_right_to_left = block_balance >= 0;
      }
      if (lines_.empty() || lines_.back().ends_flow) {
        lines_.push_back({.ends_flow = true});  // a flow without lines
      } else {
        lines_.back().ends_flow = true;
      }
    }
  }

  std::string text() {
    if (any_right_to_left_ && balance_ >= 0) {
      lay_out();
    } else {
      in_library_order();
    }
    return write();
  }

 private:
  // A library line as it stands; one with a right-to-left letter read from its characters
  // as a line of a paragraph in the direction of its block.
  OutputLine as_output(const LibraryLine& line) {
    OutputLine out;
    const bool hyphenated = line.more && line.line->isHyphenated() && !line.text.empty();
    out.hyphen = hyphenated ? line.text.back() : 0;
    if (!line.has_right_to_left_letter) {
      out.text = line.text;
      return out;
    }
    out.read_from_chars = true;
    out.right_to_left = line.block_right_to_left;
    add_chars(output_, *line.line, out.chars);
    const TextWord* first = line.line->getWords();
    if (first->getRotation() == 0) add_drawn_spaces(output_, first->getBaseline(), kBaselineSlack, out.chars);
    return out;
  }

  // The library's lines in its order: a page with no right-to-left text, or with less of it
  // than of left-to-right text.
  void in_library_order() {
    for (const LibraryLine& line : lines_) {
      if (line.line) out_.push_back(as_output(line));
      if (line.ends_flow) out_.push_back({});
    }
  }

  // A page with no less right-to-left text than left-to-right: its upright lines laid out from
  // where their pieces lie, lines turned on the page after them in the library's order.
  void lay_out() {
    std::vector<PagePiece> pieces;
    std::vector<std::variant<DrawnChar, const LibraryLine*>> sources;
    for (const LibraryLine& line : lines_) {
      if (!line.line) continue;
      const TextWord* first = line.line->getWords();
      if (first->getRotation() != 0) continue;
      const double baseline = first->getBaseline();
      if (line.has_right_to_left_letter) {
        std::vector<DrawnChar> chars;
        add_chars(output_, *line.line, chars);
        for (const DrawnChar& c : chars) {
          const std::ptrdiff_t balance = right_to_left_balance(std::u32string_view(&c.code, 1));
          pieces.push_back({c.start, c.end, baseline, c.font_size, balance});
          sources.emplace_back(c);
        }
        continue;
      }
      PagePiece piece{0, 0, baseline, 0, line.balance};
      bool first_word = true;
      for (const TextWord* word = first; word; word = word->getNext()) {
        double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
        word->getBBox(&x_min, &y_min, &x_max, &y_max);
        piece.start = first_word ? x_min : std::min(piece.start, x_min);
        piece.end = first_word ? x_max : std::max(piece.end, x_max);
        piece.font_size = std::max(piece.font_size, word->getFontSize());
        first_word = false;
      }
      pieces.push_back(piece);
      sources.emplace_back(&line);
    }

    for (const PageLine& laid : lay_out_page(pieces)) {
      if (laid.starts_block && !out_.empty()) end_laid_part();
      const bool whole_lines = std::all_of(laid.pieces.begin(), laid.pieces.end(), [&](std::size_t i) {
        return std::holds_alternative<const LibraryLine*>(sources[i]);
      });
      if (laid.pieces.size() == 1 && whole_lines) {
        out_.push_back(as_output(*std::get<const LibraryLine*>(sources[laid.pieces.front()])));
        continue;
      }
      if (whole_lines) {
        // Lines of the library's with no right-to-left letter, side by side: each as it is.
        std::vector<std::size_t> order = laid.pieces;
        if (laid.right_to_left) std::reverse(order.begin(), order.end());
        for (const std::size_t i : order) out_.push_back({std::get<const LibraryLine*>(sources[i])->text, {}, false, false, 0});
        continue;
      }
      OutputLine out;
      out.read_from_chars = true;
      out.right_to_left = laid.right_to_left;
      std::vector<double> baselines;
      double font_size = 0;
      for (const std::size_t i : laid.pieces) {
        baselines.push_back(pieces[i].baseline);
        font_size = font_size == 0 ? pieces[i].font_size : std::min(font_size, pieces[i].font_size);
        if (const auto* c = std::get_if<DrawnChar>(&sources[i])) {
          out.chars.push_back(*c);
        } else {
          add_chars(output_, *std::get<const LibraryLine*>(sources[i])->line, out.chars);
        }
      }
      const double baseline = nth_smallest(baselines, baselines.size() / 2);
      add_drawn_spaces(output_, baseline, kSameLineBaselines * font_size, out.chars);
      out_.push_back(std::move(out));
    }

    bool turned = false;
    for (const LibraryLine& line : lines_) {
      if (!line.line || line.line->getWords()->getRotation() == 0) continue;
      if (!turned && !out_.empty()) end_laid_part();
      turned = true;
      out_.push_back(as_output(line));
    }
    if (turned) {
      out_.push_back({});
    } else {
      end_laid_part();
    }
  }

  // The blank line after a part of a laid-out page: a hyphen ending the part's last line
  // stays, joined to no line.
  void end_laid_part() {
    if (!out_.empty()) out_.back().hyphen = 0;
    out_.push_back({});
  }

  // The page's text: lines read from their characters with the word breaks their page
  // shows, and brackets mirrored back when the page's right-to-left runs have them drawn.
  std::string write() {
    std::vector<DrawnLine> drawn;
    std::vector<LineGaps> gaps;
    for (const OutputLine& line : out_) {
      if (!line.read_from_chars) continue;
      drawn.emplace_back(line.chars);
      gaps.push_back(drawn.back().shown);
    }
    const PageWords words = page_words(gaps);
    std::vector<LogicalLine> logical;
    auto next_drawn = drawn.begin();
    for (const OutputLine& line : out_) {
      if (line.read_from_chars) logical.push_back(logical_line(*next_drawn++, line.right_to_left, words));
    }
    const bool mirror = brackets_drawn_mirrored(logical);

    std::string out;
    auto next_logical = logical.begin();
    for (const OutputLine& line : out_) {
      std::u32string text = line.read_from_chars ? line_text(*next_logical++, mirror) : line.text;
      // The hyphen still ends the line.
      const bool joins = line.hyphen != 0 && !text.empty() && text.back() == line.hyphen;
      if (joins) text.pop_back();
      for (const char32_t c : text) append(c, out);
      if (!joins) append(U'\n', out);
    }
    append(U'\f', out);
    return out;
  }

  const RtlGlyphOutput& output_;
  std::vector<LibraryLine> lines_;
  std::ptrdiff_t balance_ = 0;
  bool any_right_to_left_ = false;
  std::vector<OutputLine> out_;
};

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
  return PageReader(output).text();
}

}  // namespace orvek::rag
