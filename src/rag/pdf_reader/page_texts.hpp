// The text of each page of a PDF, as the library lays it out (blocks, columns and lines in
// reading order, a hyphen at a line's end joining the line to the next, a blank line after
// each run of blocks, a form feed at the page's end), with mends for right-to-left text:
// the glyphs reach the layout through RtlGlyphOutput; a line holding a right-to-left
// letter is read from its characters (logical_line) instead of by the library's own
// reordering, which drops the spaces around numbers and Latin words; and a page with no
// less right-to-left text than left-to-right is laid out from where its pieces lie
// (lay_out_page), since the library cuts its lines at glyphs of no width and joins or
// interleaves its columns. Lines without a right-to-left letter keep the library's text,
// character for character; so do whole pages without one.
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
