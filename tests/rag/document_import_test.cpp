// The per-file import's own rules: what a file is called and typed as, and a lost
// extraction job.
#include "rag/import/document_import.hpp"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "db/repo/repo_fixture.hpp"
#include "db/statement.hpp"
#include "rag/import/file_facts.hpp"
#include "rag/supported_extensions.hpp"
#include "support/files.hpp"

namespace orvek::rag {
namespace {

// A final component that is empty, "." or ".." gives "file", as does a name that is not valid
// UTF-8, such as the lone byte \xE9; a trailing slash or "/." yields the directory's own name.
TEST(FileFacts, TheNameIsTheFinalComponentOrFile) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/Report.PDF", "Report.PDF"}, {"notes", "notes"},  {"/home/u/dir/", "dir"},
      {"/home/u/dir/.", "dir"},             {"./a.txt", "a.txt"}, {"", "file"},
      {"/", "file"},                        {".", "file"},        {"/home/..", "file"},
      {"/tmp/caf\xE9.txt", "file"},         {"/tmp/قائمة.md", "قائمة.md"},
  };
  for (const auto& [path, name] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(document_name(path), name);
  }
}

// lowercase_extension folds case, so "a.MARKDOWN" and "a.Pdf" map like their lowercase spellings.
// RTF, which has no type of its own, and README, which has no extension, both give text/plain, so
// a refused file still gets a media type.
TEST(FileFacts, TheMediaTypeFollowsTheExtensionAlsoForRefusedOnes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.md", "text/markdown"},
      {"a.MARKDOWN", "text/markdown"},
      {"a.Pdf", "application/pdf"},
      {"a.csv", "text/csv"},
      {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"a.json", "application/json"},
      {"a.txt", "text/plain"},
      {"a.RTF", "text/plain"},
      {"README", "text/plain"},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(media_type(lowercase_extension(path)), type);
  }
}

// "twelve bytes" is 12 bytes, so getting 12 through the link shows that the target's size is
// reported, not the link's. A missing file gives 0, not an error.
TEST(FileFacts, TheSizeFollowsLinksAndIsZeroWithoutAFile) {
  test::TempDir dir;
  const auto target = dir.path() / "target.txt";
  test::write_file(target, "twelve bytes");
  std::filesystem::create_symlink(target, dir.path() / "link.txt");
  EXPECT_EQ(file_size_or_zero((dir.path() / "link.txt").string()), 12);
  EXPECT_EQ(file_size_or_zero((dir.path() / "missing.txt").string()), 0);
}

class LostJob : public db::test_fixtures::RepositoryTest {};

// The exception does not escape import_document. Its what() text, prefixed with "extraction job
// failed: ", comes back as a plain error and is stored beside status "error".
TEST_F(LostJob, AnExceptionFromTheExtractionEndsTheImportAndMarksTheRow) {
  const Extraction throws = [](const std::filesystem::path&) -> Result<std::vector<ExtractedChunk>> {
    throw std::runtime_error("out of memory");
  };
  auto imported = import_document(*slot, "/tmp/anything.txt", DocumentOwner{.assistant_id = "docs"}, throws);
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(serialize_error(imported.error()),
            nlohmann::ordered_json({{"code", "error"}, {"message", "extraction job failed: out of memory"}}));
  EXPECT_EQ(db::query_single_row(db(), "SELECT status || ' / ' || error FROM documents")->value_or(""),
            "error / extraction job failed: out of memory");
}

}  // namespace
}  // namespace orvek::rag
