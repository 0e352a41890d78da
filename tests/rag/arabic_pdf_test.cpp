// Arabic PDFs as users make them: one right-to-left paragraph (arabic_pdf/paragraph.txt)
// exported by LibreOffice Writer in three fonts (scripts/make-arabic-pdf-fixtures), read
// through the real reader program. The fonts fail in different ways when glyphs are taken
// as drawn: DejaVu Sans draws lam-alef as one glyph, Noto Naskh Arabic and Amiri draw
// marks as glyphs of their own, above or below the line.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arabic_words.hpp"
#include "core/text.hpp"
#include "knowledge_rig.hpp"
#include "rag/extract.hpp"
#include "rag/import/document_import.hpp"
#include "rag/retrieval/hybrid_retrieve.hpp"
#include "support/files.hpp"

namespace orvek::rag {
namespace {

namespace fs = std::filesystem;
using test::without_marks;
using test::words_of;

const fs::path kFixtures = fs::path(ORVEK_SOURCE_DIR) / "tests" / "rag" / "arabic_pdf";
const char* const kFonts[] = {"dejavu-sans", "noto-naskh-arabic", "amiri"};

ExtractOptions real_reader() {
  ExtractOptions options;
  options.pdf_reader.program = fs::path(ORVEK_BUILD_DIR) / kPdfReaderProgram;
  return options;
}

// The paragraph's words as the import stores text: in NFKD.
std::vector<std::string> source_words() { return words_of(nfkd(test::read_file(kFixtures / "paragraph.txt"))); }

TEST(ArabicPdf, EachFontsStoredTextHasTheParagraphsWordsInOrderWithEveryMarkOnItsLetter) {
  const std::vector<std::string> expected = source_words();
  ASSERT_EQ(expected.size(), 59u);
  for (const char* font : kFonts) {
    SCOPED_TRACE(font);
    const auto chunks = extract_document_text(kFixtures / (std::string(font) + ".pdf"), real_reader());
    ASSERT_TRUE(chunks.has_value()) << error_debug(chunks.error());
    ASSERT_EQ(chunks->size(), 1u);
    EXPECT_EQ(chunks->front().page, 1u);
    const std::vector<std::string> stored = words_of(chunks->front().content);
    EXPECT_EQ(without_marks(stored), without_marks(expected));
    for (const std::string written : {"يُرَ", "أُكمل", "ويُحدَّد", "يومًا.", "موعدٌ", "جديدٌ"}) {
      EXPECT_NE(std::find(stored.begin(), stored.end(), nfkd(written)), stored.end()) << written;
    }
    EXPECT_EQ(stored, expected);
  }
}

TEST(ArabicPdf, AQuestionAboutTheCrescentFindsThePassageByKeyword) {
  for (const char* font : kFonts) {
    SCOPED_TRACE(font);
    test::KnowledgeRig rig;
    const fs::path pdf = kFixtures / (std::string(font) + ".pdf");
    const auto imported =
        import_document(rig.database, pdf.string(), DocumentOwner{.assistant_id = "docs"},
                        [](const fs::path& path) { return extract_document_text(path, real_reader()); });
    ASSERT_TRUE(imported.has_value()) << error_debug(imported.error());
    ASSERT_EQ(imported->status, "ready") << imported->error.value_or("");
    const std::vector<std::string> scope = {imported->id};
    const auto found = hybrid_retrieve(rig.services(), "متى يظهر الهلال؟", scope, 4);
    ASSERT_TRUE(found.has_value()) << error_debug(found.error());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_NE(found->front().content.find(nfkd("الهلال")), std::string::npos);
  }
}

}  // namespace
}  // namespace orvek::rag
