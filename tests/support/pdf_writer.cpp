#include "support/pdf_writer.hpp"

#include <cstddef>
#include <map>

#include <fmt/format.h>

#include "core/text.hpp"

namespace orvek::test {

namespace {

constexpr int kFontSize = 12;
constexpr int kGlyphAdvance = 6;  // the Arabic font's default width, 500, at kFontSize
constexpr int kRightMargin = 540;

std::string escaped_literal(std::string_view text) {
  std::string out = "(";
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// The Arabic font's glyph ids: one per distinct character, from 1 in order of first use.
class GlyphTable {
 public:
  unsigned id_of(char32_t c) {
    auto [entry, added] = ids_.try_emplace(c, static_cast<unsigned>(ids_.size() + 1));
    return entry->second;
  }

  // The ToUnicode CMap: each glyph id back to its character as UTF-16BE.
  std::string to_unicode_cmap() const {
    std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
    std::vector<std::pair<unsigned, char32_t>> entries;
    for (auto [c, id] : ids_) entries.emplace_back(id, c);
    for (std::size_t at = 0; at < entries.size(); at += 100) {  // at most 100 per block
      const std::size_t count = std::min<std::size_t>(100, entries.size() - at);
      cmap += fmt::format("{} beginbfchar\n", count);
      for (std::size_t i = at; i < at + count; ++i) {
        cmap += fmt::format("<{:04X}> <{}>\n", entries[i].first, utf16_hex(entries[i].second));
      }
      cmap += "endbfchar\n";
    }
    return cmap + "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  }

 private:
  static std::string utf16_hex(char32_t c) {
    if (c < 0x10000) return fmt::format("{:04X}", static_cast<unsigned>(c));
    const char32_t v = c - 0x10000;
    return fmt::format("{:04X}{:04X}", static_cast<unsigned>(0xD800 + (v >> 10)),
                       static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
  }

  std::map<char32_t, unsigned> ids_;
};

std::string page_content(const PdfPage& page, GlyphTable& glyphs) {
  std::string content;
  int y = 720;
  for (const PdfLine& line : page) {
    if (line.font == PdfLine::Font::helvetica) {
      content += fmt::format("BT /F1 {} Tf 72 {} Td {} Tj ET\n", kFontSize, y, escaped_literal(line.text));
    } else {
      // Each glyph one advance to the left of the one before it: right to left on the page,
      // logical order in the content stream.
      content += fmt::format("BT /F2 {} Tf {} {} Td", kFontSize, kRightMargin - kGlyphAdvance, y);
      bool first = true;
      for (std::size_t at = 0; at < line.text.size();) {
        const Utf8Char c = decode_utf8_at(line.text, at);
        at += c.length;
        content += fmt::format("{} <{:04X}> Tj", first ? "" : fmt::format(" {} 0 Td", -kGlyphAdvance),
                               glyphs.id_of(c.scalar));
        first = false;
      }
      content += " ET\n";
    }
    y -= 2 * kFontSize;
  }
  return content;
}

std::string stream_object(std::string_view dictionary_entries, std::string_view data) {
  return fmt::format("<< {}/Length {} >>\nstream\n{}\nendstream", dictionary_entries, data.size(), data);
}

// The file of these objects (numbered from 1, the first the catalogue) with its
// cross-reference table; `trailer_entries` go into the trailer after /Root.
std::string pdf_file(std::string_view header, const std::vector<std::string>& objects, std::string_view trailer_entries) {
  std::string file(header);
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(file.size());
    file += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = file.size();
  file += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (std::size_t offset : offsets) file += fmt::format("{:010} 00000 n \n", offset);
  file += fmt::format("trailer\n<< /Size {} /Root 1 0 R{} >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1,
                      trailer_entries, xref);
  return file;
}

// `pages` pages in Helvetica, all drawing one shared content stream.
std::string shared_content_pdf(std::size_t pages, std::string_view content) {
  // Objects: 1 catalogue, 2 page tree (resources and media box inherited by every page),
  // 3 font, 4 the shared content stream, then the pages.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      stream_object("", content),
  };
  std::string kids;
  for (std::size_t page = 0; page < pages; ++page) {
    kids += fmt::format("{} 0 R ", objects.size() + 1);
    objects.push_back("<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  }
  objects[1] = fmt::format(
      "<< /Type /Pages /Kids [{}] /Count {} /Resources << /Font << /F1 3 0 R >> >> /MediaBox [0 0 612 792] >>", kids,
      pages);
  return pdf_file("%PDF-1.4\n", objects, "");
}

}  // namespace

std::string make_pdf(const std::vector<PdfPage>& pages, const PdfOptions& options) {
  // Objects 1-7 are the catalogue, the page tree and the fonts; page i (from 0) is object
  // 8 + 2i and its content stream 9 + 2i.
  GlyphTable glyphs;
  std::vector<std::string> objects(7 + 2 * pages.size());
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::size_t page_object = 8 + 2 * i;
    kids += fmt::format("{} 0 R ", page_object);
    objects[page_object - 1] = fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
        "/Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents {} 0 R >>",
        page_object + 1);
    objects[page_object] = stream_object("", page_content(pages[i], glyphs));
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size());
  objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  objects[3] =
      "<< /Type /Font /Subtype /Type0 /BaseFont /ArabicStandIn /Encoding /Identity-H "
      "/DescendantFonts [5 0 R] /ToUnicode 6 0 R >>";
  objects[4] =
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ArabicStandIn "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
      "/FontDescriptor 7 0 R /DW 500 /CIDToGIDMap /Identity >>";
  objects[5] = stream_object("", glyphs.to_unicode_cmap());
  objects[6] =
      "<< /Type /FontDescriptor /FontName /ArabicStandIn /Flags 4 /FontBBox [0 -200 1000 800] "
      "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>";

  // Standard security handler, revision 2, with owner and user hashes of no password.
  const std::string hash = "<" + std::string(64, 'A') + ">";
  const std::string locked =
      options.locked ? fmt::format(" /Encrypt << /Filter /Standard /V 1 /R 2 /O {} /U {} /P -4 >> /ID [<00><00>]",
                                   hash, hash)
                     : "";
  return pdf_file("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", objects, locked);
}

std::string make_repeated_page_pdf(std::size_t pages, const std::vector<std::string>& lines) {
  std::string content;
  int y = 760;
  for (const std::string& line : lines) {
    content += fmt::format("BT /F1 8 Tf 20 {} Td ({}) Tj ET\n", y, line);
    y -= 9;
  }
  return shared_content_pdf(pages, content);
}

std::string make_word_grid_pdf(int columns, int rows) {
  std::string content;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      content += fmt::format("BT /F1 8 Tf {} {} Td (w{}x{}) Tj ET\n", 20 + 58 * column, 770 - 36 * row, row, column);
    }
  }
  return shared_content_pdf(1, content);
}

}  // namespace orvek::test
