// Small PDF files written from scratch for the extraction tests and benchmark: Latin lines
// in Helvetica, and Arabic lines in a Type0 font that has no font program, only a
// ToUnicode map, drawn glyph by glyph from right to left as a PDF producer lays them out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvek::test {

struct PdfLine {
  enum class Font { helvetica, arabic };
  Font font = Font::helvetica;
  std::string text;  // UTF-8; Helvetica lines take ASCII only
};

// One page's lines, top to bottom; a page without lines is blank.
using PdfPage = std::vector<PdfLine>;

struct PdfOptions {
  // An encryption dictionary that no password opens: the file stays locked to readers.
  bool locked = false;
};

// A complete PDF file with these pages, cross-reference table included.
std::string make_pdf(const std::vector<PdfPage>& pages, const PdfOptions& options = {});

// A PDF whose `pages` pages all draw one shared content stream showing `lines` (ASCII, in
// Helvetica): a small file whose text grows with its page count, not its size, as a file
// crafted to expand would.
std::string make_repeated_page_pdf(std::size_t pages, const std::vector<std::string>& lines);

// One page of short words ("w<row>x<column>", in Helvetica) set so far apart on a grid that
// each is a text block of its own.
std::string make_word_grid_pdf(int columns, int rows);

}  // namespace orvek::test
