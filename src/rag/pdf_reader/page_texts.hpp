// The text of each page of a PDF, as the library lays it out (blocks, columns and lines in
// reading order, a hyphen at a line's end joining the line to the next, a blank line after
// each run of blocks, a form feed at the page's end), with two mends for right-to-left
// text: the glyphs reach the layout through RtlGlyphOutput, and a line holding a
// right-to-left letter is put in logical order by logical_line_text instead of the
// library's own reordering, which drops the spaces around numbers and Latin words.
// Other lines are the library's, character for character.
#pragma once

#include <memory>
#include <string>
#include <vector>

class PDFDoc;

namespace orvek::rag {

class PdfPageTexts {
 public:
  // Reads the document in `bytes`, which must outlive this object.
  explicit PdfPageTexts(const std::vector<char>& bytes);
  ~PdfPageTexts();
  PdfPageTexts(const PdfPageTexts&) = delete;
  PdfPageTexts& operator=(const PdfPageTexts&) = delete;

  // The text of the page at `index` (from 0) as UTF-8; empty for a page the library
  // cannot give.
  std::string text(int index);

 private:
  std::unique_ptr<PDFDoc> document_;
};

}  // namespace orvek::rag
