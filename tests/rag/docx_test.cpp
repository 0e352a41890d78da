/*
 * Turns DOCX archives into text. Each test writes a small zip into its own temporary directory,
 * holding a content-types member and one XML member. It reads the zip with read_docx_text and
 * compares either the text or the error display. The cases cover paragraph, break and tab tags,
 * references, markup inside run text, entity declarations, parser and archive failures, a damaged
 * checksum and a size limit. The last test goes through extract_document_text, which makes one
 * NFKD chunk with its index text.
 */
#include "rag/docx_text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "rag/extract.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace orvek::rag {
namespace {

using Member = test::ZipMember;
using test::write_zip;

std::string document(std::string_view body) { return test::docx_document_xml(body); }

class Docx : public ::testing::Test {
 protected:
  // Each call writes the same file.docx, replacing the archive of the call before. Passing another
  // member name puts the XML where the reader does not look.
  std::filesystem::path docx_with(const std::string& xml, const std::string& name = "word/document.xml") {
    const auto path = dir_.path() / "file.docx";
    write_zip(path, {Member{"[Content_Types].xml", "<Types/>"}, Member{name, xml}});
    return path;
  }

  test::TempDir dir_;
};

TEST_F(Docx, RunTextsParagraphsBreaksAndTabs) {
  struct Case {
    std::string name;
    std::string body;
    std::string text;
  };
  // Each w:p with content closes with two line feeds, even with no text, while <w:p/> adds none.
  // Tracing the second case: a, \n from <w:br/>, b, nothing from the <w:br></w:br> pair, c, \n
  // from <w:cr/>, d, \t, e, nothing from the tab pair, f, \n from the page break, then \n\n for
  // the paragraph. Only the literal name w:t counts, so x:t in the same namespace adds no text.
  const Case cases[] = {
      {"two paragraphs", "<w:p><w:r><w:t>Hello</w:t></w:r></w:p><w:p><w:r><w:t>World</w:t></w:r></w:p>",
       "Hello\n\nWorld\n\n"},
      {"empty tags count, pairs do not",
       "<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:br></w:br><w:t>c</w:t><w:cr/><w:t>d</w:t>"
       "<w:tab/><w:t>e</w:t><w:tab></w:tab><w:t>f</w:t><w:br w:type=\"page\"/></w:r></w:p>",
       "a\nbc\nd\tef\n\n\n"},
      {"an empty paragraph tag adds nothing", "<w:p/><w:p><w:r><w:t>x</w:t></w:r></w:p><w:p/>", "x\n\n"},
      {"references", "<w:p><w:r><w:t>a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos; [&#66;&#x43;]</w:t></w:r></w:p>",
       "a & b <c> \"d\" 'e' []\n\n"},
      {"CDATA and comments inside a run text",
       "<w:p><w:r><w:t>x<![CDATA[hidden]]>y<!-- note -->z<?pi data?></w:t></w:r></w:p>", "xyz\n\n"},
      {"only w:t text counts",
       "<w:p><w:r><w:instrText>PAGE</w:instrText><w:t xml:space=\"preserve\"> kept </w:t></w:r></w:p>"
       "<w:p><w:r><x:t xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">other prefix</x:t>"
       "</w:r></w:p>",
       " kept \n\n\n\n"},
      {"text is kept as written", "<w:p><w:r><w:t>line one\n  line two\r\n\tعربي</w:t></w:r></w:p>",
       "line one\n  line two\r\n\tعربي\n\n"},
      {"an empty w:t", "<w:p><w:r><w:t/><w:t></w:t></w:r></w:p>", "\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = read_docx_text(docx_with(document(c.body)));
    ASSERT_TRUE(text.has_value()) << error_debug(text.error());
    EXPECT_EQ(*text, c.text);
  }
}

// Here w:t sits in w:p with no w:r and is still read. Both the inner and the external entity
// expand to nothing, and the text of the file named by the external one never appears.
TEST_F(Docx, DeclaredEntitiesAppendNothingAndExternalOnesAreNeverLoaded) {
  test::write_file(dir_.path() / "secret.txt", "SECRET");
  const std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE w:document [<!ENTITY inner \"INNER\"><!ENTITY outer SYSTEM \"" +
      (dir_.path() / "secret.txt").string() + "\">]>\n<w:document><w:p><w:t>a&inner;b&outer;c</w:t></w:p></w:document>";
  const auto text = read_docx_text(docx_with(xml));
  ASSERT_TRUE(text.has_value()) << error_debug(text.error());
  EXPECT_EQ(*text, "abc\n\n");
}

TEST_F(Docx, FailuresCarryTheReadersTexts) {
  struct Case {
    std::string name;
    std::string xml;
    std::string display;
  };
  const Case cases[] = {
      {"mismatched tag", document("<w:p><w:t>x</w:p>"), "parse_failed: mismatched tag at line 2, column 104"},
      {"undeclared entity", document("<w:p><w:t>&nbsp;</w:t></w:p>"),
       "parse_failed: undefined entity at line 2, column 101"},
      {"unclosed element", "<w:document><w:p>", "parse_failed: no element found at line 1, column 17"},
      {"empty member", "", "parse_failed: no element found at line 1, column 0"},
      {"invalid UTF-8", document("<w:p><w:t>caf\xE9</w:t></w:p>"),
       "io: Invalid or incomplete multibyte or wide character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = read_docx_text(docx_with(c.xml));
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(error_display(text.error()), c.display);
  }
}

// Member names match exactly, so Word/Document.xml is not found. The third Member field makes the
// member encrypted, which is refused for want of a password.
TEST_F(Docx, ArchiveFailures) {
  const auto not_zip = dir_.path() / "plain.docx";
  test::write_file(not_zip, "PK but not really an archive");
  EXPECT_EQ(error_display(read_docx_text(not_zip).error()), "parse_failed: Not a zip archive");

  EXPECT_EQ(error_display(read_docx_text(docx_with(document(""), "word/other.xml")).error()),
            "parse_failed: specified file not found in archive");
  EXPECT_EQ(error_display(read_docx_text(docx_with(document(""), "Word/Document.xml")).error()),
            "parse_failed: specified file not found in archive");

  const auto encrypted = dir_.path() / "encrypted.docx";
  write_zip(encrypted, {Member{"word/document.xml", document("<w:p/>"), true}});
  EXPECT_EQ(error_display(read_docx_text(encrypted).error()), "parse_failed: No password provided");

  EXPECT_EQ(error_display(read_docx_text(dir_.path() / "missing.docx").error()), "io: No such file or directory");
}

// The assertion shows the text lies in the archive as written. Replacing it with text of the same
// length keeps every size right, so only the checksum stops matching.
TEST_F(Docx, AMemberThatFailsItsChecksumIsAReadError) {
  const auto path = dir_.path() / "damaged.docx";
  write_zip(path, {Member{"word/document.xml", document("<w:p><w:t>original</w:t></w:p>"), false, true}});
  std::string bytes = test::read_file(path);
  const std::size_t at = bytes.find("original");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 8, "modified");
  test::write_file(path, bytes);
  EXPECT_EQ(error_display(read_docx_text(path).error()), "io: CRC error");
}

// A small archive can inflate to gigabytes: the member is counted as it is read and
// refused past the limit, here 1 MiB.
TEST_F(Docx, AMemberOverTheLimitIsRefusedWhileItIsRead) {
  // The limit is inclusive. Filler is sized so the whole member is exactly 1 MiB, and that member
  // reads; one byte more is refused with a message naming the member and the limit.
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  const std::string filler(kLimit - document("<w:p><w:t></w:t></w:p>").size(), 'a');
  const std::string exact = document("<w:p><w:t>" + filler + "</w:t></w:p>");
  ASSERT_EQ(exact.size(), kLimit);
  const auto at_limit = read_docx_text(docx_with(exact), kLimit);
  ASSERT_TRUE(at_limit.has_value()) << error_debug(at_limit.error());
  EXPECT_EQ(*at_limit, filler + "\n\n");

  const auto over = read_docx_text(docx_with(document("<w:p><w:t>" + filler + "a</w:t></w:p>")), kLimit);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(error_display(over.error()), "parse_failed: word/document.xml is larger than 1 MiB");
}

// The upper-case .DOCX still extracts. Under NFKD the ligature U+FB01 becomes "fi", trailing line
// feeds are trimmed into one chunk with no page, and content_norm drops the Arabic article.
TEST_F(Docx, ExtractionTakesTheDocxAsOneUnitInNfkd) {
  const auto path = docx_with(document("<w:p><w:r><w:t>\uFB01rst الكتاب</w:t></w:r></w:p><w:p/>"));
  const auto renamed = dir_.path() / "Report.DOCX";
  std::filesystem::rename(path, renamed);
  const auto chunks = extract_document_text(renamed);
  ASSERT_TRUE(chunks.has_value()) << error_debug(chunks.error());
  ASSERT_EQ(chunks->size(), 1u);
  EXPECT_EQ((*chunks)[0].page, std::nullopt);
  EXPECT_EQ((*chunks)[0].content, "first الكتاب");
  EXPECT_EQ((*chunks)[0].content_norm, "first كتاب");

  // Text made only of spaces counts as none, so the result is no_text, not an empty chunk.
  const auto empty = docx_with(document("<w:p/><w:p><w:r><w:t>  </w:t></w:r></w:p>"));
  EXPECT_EQ(error_display(extract_document_text(empty).error()), "no_text: file has no text");
}

}  // namespace
}  // namespace orvek::rag
