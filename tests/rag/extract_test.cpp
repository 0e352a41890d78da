/*
 * Tests how the extractor turns a file into stored chunks. The file's extension chooses the
 * format, and it is chosen before the file is opened. Plain text is then decoded, leading
 * byte-order marks are dropped, and the content is stored in NFKD. Each chunk also carries an
 * index form equal to `index_text` of its content. Long text is cut into chunks numbered from
 * zero, and one shared size limit is enforced on the text of every kind of file, including DOCX.
 */
#include "rag/extract.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "rag/extract_errors.hpp"
#include "rag/index_normalise.hpp"
#include "rag/supported_extensions.hpp"
#include "support/files.hpp"
#include "support/zip_writer.hpp"
#include "support/temp_dir.hpp"

namespace orvek::rag {
namespace {

// Compared as a sequence, so the order of the seven matters as well as the set.
TEST(Extract, SupportedExtensionsAreTheSevenInOrder) {
  const std::vector<std::string_view> expected = {"pdf", "docx", "txt", "md", "markdown", "csv", "json"};
  EXPECT_EQ(std::vector<std::string_view>(SUPPORTED_EXTENSIONS.begin(), SUPPORTED_EXTENSIONS.end()), expected);
}

// Only the last path part counts. A leading-dot name has no extension, but "..pdf" does. A
// trailing separator or "/." is skipped, and a trailing dot gives none. Only ASCII A-Z are
// lowered, and invalid UTF-8 gives no extension.
TEST(Extract, LowercaseExtensionFollowsThePathRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/Report.PDF", "pdf"},
      {"notes.Markdown", "markdown"},
      {"backup.tar.gz", "gz"},
      {"README", ""},
      {".bashrc", ""},
      {"..pdf", "pdf"},
      {"dir.d/file", ""},
      {"ends.with.dot.", ""},
      {"folder/name.TXT/", "txt"},
      {"folder/name.txt/.", "txt"},
      {"..", ""},
      {"x.\xC3\x89T", "\xC3\x89t"},  // only A-Z are lowered
      {"x.t\xFF", ""},               // not UTF-8: no extension
  };
  for (const auto& [path, extension] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(lowercase_extension(path), extension);
  }
}

// None of these files exists, yet they fail as unsupported, naming the full path, rather than with
// an I/O error. The supported "missing.Markdown" gets as far as opening and fails with the I/O
// error.
TEST(Extract, TheFormatIsChosenBeforeTheFileIsOpened) {
  test::TempDir dir;
  for (const std::string name : {"backup.tar.gz", "Makefile", ".md", "photo.jpeg"}) {
    SCOPED_TRACE(name);
    const auto path = dir.path() / name;  // none of them exists
    const auto pages = extract_page_texts(path);
    ASSERT_FALSE(pages.has_value());
    EXPECT_EQ(error_display(pages.error()), "unsupported_file: " + path.string());
  }
  const auto missing = extract_page_texts(dir.path() / "missing.Markdown");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(error_display(missing.error()), "io: No such file or directory");
}

// `content` is the stored text after NFKD; `index` is the expected normalised search form.
struct PlainCase {
  std::string name;
  std::string bytes;
  std::string content;  // after NFKD, as stored
  std::string index;
};

// Every leading mark is dropped, even two in a row, but a mark mid-text stays as U+FEFF. Invalid
// Latin-1 bytes become U+FFFD, which the index turns into separators ("caf cr me"). Ligatures
// decompose, and U+0654 from the decomposition stays in the content but not in the index. A single
// chunk has no page and ord 0.
TEST(Extract, PlainTextIsDecodedWithoutLeadingByteOrderMarksAndStoredInNfkd) {
  const PlainCase cases[] = {
      {"double byte-order mark", "\xEF\xBB\xBF\xEF\xBB\xBFHello", "Hello", "hello"},
      {"a mark after the start stays", "a\xEF\xBB\xBF" "b", "a\uFEFFb", "a b"},
      {"Latin-1 bytes", "caf\xE9 cr\xE8me", "caf\uFFFD cr\uFFFDme", "caf cr me"},
      {"ligature fi", "\xEF\xAC\x81le", "file", "file"},
      {"lam-alef ligature", "\uFEFB \uFEF7", "\u0644\u0627 \u0644\u0627\u0654", "لا لا"},
      {"csv as text", "name,city\nأحمد,القاهرة\n", "name,city\nا\u0654حمد,القاهرة", "name city احمد قاهره"},
  };
  test::TempDir dir;
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / (c.name + (c.name == "csv as text" ? ".csv" : ".txt"));
    test::write_file(path, c.bytes);
    const auto chunks = extract_document_text(path);
    ASSERT_TRUE(chunks.has_value()) << error_debug(chunks.error());
    ASSERT_EQ(chunks->size(), 1u);
    EXPECT_EQ((*chunks)[0].page, std::nullopt);
    EXPECT_EQ((*chunks)[0].content, c.content);
    EXPECT_EQ((*chunks)[0].content_norm, c.index);
    EXPECT_EQ((*chunks)[0].ord, 0u);
  }
}

// Empty, mark-only and whitespace-only files all fail alike; the JSON extension shows the check is
// not limited to text files.
TEST(Extract, AFileWithoutTextFailsWithNoText) {
  test::TempDir dir;
  for (const std::string bytes : {"", "\xEF\xBB\xBF", " \r\n\r\n\t "}) {
    test::write_file(dir.path() / "empty.json", bytes);
    const auto chunks = extract_document_text(dir.path() / "empty.json");
    ASSERT_FALSE(chunks.has_value());
    EXPECT_EQ(error_display(chunks.error()), "no_text: file has no text");
  }
}

// 300 sentences give more than five chunks, with ords running from 0 without gaps. Each chunk ends
// on a sentence end, so cuts fall between sentences.
TEST(Extract, ALongTextBecomesNumberedChunks) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "الجملة رقم " + std::to_string(i) + " تنتهي هنا. ";
  test::TempDir dir;
  test::write_file(dir.path() / "long.md", text);
  const auto chunks = extract_document_text(dir.path() / "long.md");
  ASSERT_TRUE(chunks.has_value()) << error_debug(chunks.error());
  ASSERT_GT(chunks->size(), 5u);
  for (std::size_t i = 0; i < chunks->size(); ++i) {
    EXPECT_EQ((*chunks)[i].ord, i);
    EXPECT_TRUE((*chunks)[i].content.ends_with("هنا.")) << i;
    EXPECT_EQ((*chunks)[i].content_norm, index_text((*chunks)[i].content)) << i;
  }
}

// A small file can give far more text than its size: a DOCX member that inflates, bytes
// that become three, characters whose NFKD form is eleven times longer.
TEST(Extract, TheTextOfOneFileStopsAtTheLimitWhateverItsKind) {
  // The limit is 1 MiB (1048576 bytes), and it is applied to the decoded and normalised text, not
  // to the file size.
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  const auto words = [](std::size_t size) {
    std::string text;
    while (text.size() < size) text += "word ";
    text.resize(size);
    return text;
  };
  const auto repeated = [](std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
  };
  test::TempDir dir;
  struct Case {
    std::string name;
    std::string text;  // a plain-text file's bytes, or the run text of a DOCX
    bool fits;
  };
  // The invalid byte becomes U+FFFD, 3 bytes, so kLimit - 2 + 3 is one over. Each 3-byte U+FDFA
  // grows elevenfold, to 33, so kLimit / 33 + 1 copies pass the limit. The DOCX at kLimit - 2
  // reaches exactly kLimit with its two line feeds, and the 4 MiB DOCX inflates well past it.
  const Case cases[] = {
      {"at the limit.txt", words(kLimit), true},
      {"one byte over.txt", words(kLimit + 1), false},
      {"a byte that becomes three.csv", words(kLimit - 2) + "\xFF", false},
      {"ligatures.md", repeated("\uFDFA", kLimit / 33 + 1), false},
      {"at the limit.docx", words(kLimit - 2), true},  // its paragraph ends in two line feeds
      {"inflating.docx", words(4 * kLimit), false},
      {"ligatures.docx", repeated("\uFDFA", kLimit / 33 + 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / c.name;
    if (path.extension() == ".docx") {
      test::write_docx(path, {c.text});
    } else {
      test::write_file(path, c.text);
    }
    const auto chunks = extract_document_text(path, ExtractOptions{.text_limit = kLimit});
    if (c.fits) {
      EXPECT_TRUE(chunks.has_value()) << error_debug(chunks.error());
    } else {
      ASSERT_FALSE(chunks.has_value());
      EXPECT_EQ(error_display(chunks.error()), "parse_failed: the document's text is larger than 1 MiB");
    }
  }
}

}  // namespace
}  // namespace orvek::rag
