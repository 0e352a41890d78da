/*
 * Writes a PDF by hand: one content stream of Helvetica lines, shared by every page, then the
 * objects numbered from 1 and a cross-reference table of their byte offsets.
 */
#include "support/repeated_page_pdf.hpp"

#include <fmt/format.h>

namespace orvek::test {

std::string make_repeated_page_pdf(std::size_t pages, const std::vector<std::string>& lines) {
  std::string content;
  int y = 760;
  for (const std::string& line : lines) {
    // Each line sits 9 points below the last, from 760: three lines go at 760, 751 and 742.
    content += fmt::format("BT /F1 8 Tf 20 {} Td ({}) Tj ET\n", y, line);
    y -= 9;
  }
  // Objects: 1 catalogue, 2 page tree (resources and media box inherited by every page),
  // 3 font, 4 the shared content stream, then the pages.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content),
  };
  std::string kids;
  for (std::size_t page = 0; page < pages; ++page) {
    // Pages follow the four fixed objects: with three pages the kids are 5 0 R 6 0 R 7 0 R.
    kids += fmt::format("{} 0 R ", objects.size() + 1);
    objects.push_back("<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  }
  // Filled last, since the kids list is known only after the loop.
  objects[1] = fmt::format(
      "<< /Type /Pages /Kids [{}] /Count {} /Resources << /Font << /F1 3 0 R >> >> /MediaBox [0 0 612 792] >>", kids,
      pages);

  std::string file = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Offsets are bytes from the start of the file, as the cross-reference table needs.
    offsets.push_back(file.size());
    file += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = file.size();
  // One entry more than the objects, since entry 0 heads the free list; offsets padded to ten
  // digits keep every entry 20 bytes long.
  file += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (std::size_t offset : offsets) file += fmt::format("{:010} 00000 n \n", offset);
  file += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return file;
}

}  // namespace orvek::test
