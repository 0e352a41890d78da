// add_documents through the command table: a mixed batch read by the real extraction and
// PDF reader program, owners, empty batches and the interface forms of its answers.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/knowledge/add_documents.hpp"
#include "knowledge_fixture.hpp"
#include "rag/index_normalise.hpp"
#include "support/pdf_writer.hpp"
#include "support/zip_writer.hpp"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Key order that every document record must keep, both in a file's event and in the answer. Only
// the ordered_json forms keep it, since plain json sorts its keys.
const std::vector<std::string> kDocumentKeys = {"id",           "name",          "path",          "mime",
                                                "sizeBytes",    "assistantId",   "conversationId", "status",
                                                "error",        "chunkCount",    "embeddedCount", "createdAt"};
constexpr const char* kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// Builds twelve Helvetica lines that all carry `word`, so each page has text and its chunks can be
// told apart.
PdfPage latin_page(const std::string& word) {
  PdfPage page;
  for (int line = 0; line < 12; ++line) {
    page.push_back({PdfLine::Font::helvetica, "Line " + std::to_string(line) + " of the " + word +
                                                  " page carries enough words to fill a chunk."});
  }
  return page;
}

// Reads keys in the order they were inserted, which holds only for ordered_json.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST_F(KnowledgeCommands, AMixedBatchIsImportedFileByFileAndReportedInPathOrder) {
  // The empty middle page gives a three-page PDF whose second page has no text.
  const fs::path pdf = file("report.pdf", make_pdf({latin_page("first"), {}, latin_page("third")}));
  const fs::path docx = files.path() / "notes.docx";
  write_docx(docx, {"مرحبا بالعالم", "Second paragraph"});
  const fs::path bom = file("bom.txt", "\xEF\xBB\xBF\xEF\xBB\xBFHello world");
  // An upper-case RTF extension is refused like any other unsupported kind, and the error quotes
  // the full path.
  const fs::path rtf = file("NOTES.RTF", "{\\rtf1 hello}");
  // Without an extension the file is refused, but its mime still reads text/plain.
  const fs::path bare = file("README", "no extension");
  // Never created, so its record reports size 0 and an io error.
  const fs::path missing = files.path() / "missing.txt";
  // Only newlines, spaces and a tab: 8 bytes that hold no text.
  const fs::path blank = file("blank.txt", "\n\n   \n\t\n");
  const fs::path scan = file("scan.pdf", make_pdf({{}, {}}));
  // bom.txt is listed twice, so the same file is imported as two separate documents.
  const std::vector<fs::path> paths = {pdf, docx, bom, rtf, bare, missing, blank, scan, bom};

  // Listed in path order. A missing error means status "ready" with at least one chunk.
  const struct {
    std::string name;
    std::string mime;
    std::int64_t size;
    std::optional<std::string> error;  // none: ready
  } expected[] = {
      {"report.pdf", "application/pdf", static_cast<std::int64_t>(fs::file_size(pdf)), std::nullopt},
      {"notes.docx", kDocx, static_cast<std::int64_t>(fs::file_size(docx)), std::nullopt},
      {"bom.txt", "text/plain", 17, std::nullopt},
      {"NOTES.RTF", "text/plain", 13, "unsupported_file: " + rtf.string()},
      {"README", "text/plain", 12, "unsupported_file: " + bare.string()},
      {"missing.txt", "text/plain", 0, "io: No such file or directory"},
      {"blank.txt", "text/plain", 8, "no_text: file has no text"},
      {"scan.pdf", "application/pdf", static_cast<std::int64_t>(fs::file_size(scan)),
       "no_text: PDF has no extractable text (scanned image?)"},
      {"bom.txt", "text/plain", 17, std::nullopt},
  };

  // Only an assistant owns this batch, so every record's conversationId is null.
  auto page = add(paths, {{"assistantId", "docs"}});
  const json answer = page->answer();
  ASSERT_TRUE(answer.contains("ok")) << answer;
  const json documents = answer["ok"];
  // Failed files keep their place, so the answer has one record per path, failures included.
  ASSERT_EQ(documents.size(), paths.size());

  // One event per file in path order, the pass's end, the channel's end, then the answer.
  const auto entries = page->entries();
  // The ordered copy is used only for key-order checks. The plain copy is used for value
  // comparisons.
  const auto ordered = page->ordered_entries();
  // Nine file events, then embeddingDone, the end envelope and the answer make twelve entries.
  ASSERT_EQ(entries.size(), paths.size() + 3);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const json& envelope = entries[i]["envelope"];
    EXPECT_EQ(envelope["index"], i);
    EXPECT_EQ(keys_of(ordered[i]["envelope"]["message"]), (std::vector<std::string>{"type", "document"}));
    EXPECT_EQ(keys_of(ordered[i]["envelope"]["message"]["document"]), kDocumentKeys);
    EXPECT_EQ(keys_of(ordered.back()["ok"][i]), kDocumentKeys);
    const json& event = envelope["message"]["document"];
    EXPECT_EQ(event["name"], expected[i].name);
    EXPECT_EQ(event["path"], paths[i].string());
    EXPECT_EQ(event["mime"], expected[i].mime);
    EXPECT_EQ(event["sizeBytes"], expected[i].size);
    EXPECT_EQ(event["assistantId"], "docs");
    EXPECT_TRUE(event["conversationId"].is_null());
    EXPECT_EQ(event["status"], expected[i].error ? "error" : "ready");
    EXPECT_EQ(event["error"], expected[i].error ? json(*expected[i].error) : json(nullptr));
    // Ready files have chunks and failed files report none.
    EXPECT_EQ(event["chunkCount"].get<int>() > 0, !expected[i].error);
    EXPECT_EQ(event["embeddedCount"], 0);
    // With no embedding model the answer's re-read records are the events' records.
    EXPECT_EQ(documents[i], event);
  }
  // The embedding pass follows the last file at index paths.size().
  EXPECT_EQ(entries[paths.size()]["envelope"]["message"], json({{"type", "embeddingDone"}, {"count", 0}}));
  // The end envelope takes the next index after embeddingDone.
  EXPECT_EQ(entries[paths.size() + 1]["envelope"], json({{"index", paths.size() + 1}, {"end", true}}));
  // Importing the same path twice yields two distinct ids.
  EXPECT_NE(documents[2]["id"], documents[8]["id"]);

  // The PDF's chunks start on its pages with text; blank page 2 is skipped but counted.
  const std::string pdf_id = documents[0]["id"];
  // Pages are numbered from 1 in chunk order, so the PDF gives "1,3".
  EXPECT_EQ(text("SELECT group_concat(page, ',') FROM (SELECT page FROM chunks WHERE document_id = '" + pdf_id +
                 "' ORDER BY ord)"),
            "1,3");
  // The 17-byte file is 6 bytes of two byte-order marks plus 11 of text, and both marks are
  // stripped.
  EXPECT_EQ(text("SELECT content FROM chunks WHERE document_id = '" + documents[2]["id"].get<std::string>() + "'"),
            "Hello world");

  // Every keyword row sits under its chunk's id and holds that chunk's index text.
  EXPECT_EQ(count("SELECT count(*) FROM chunks"), count("SELECT count(*) FROM chunks_fts"));
  // The LEFT JOIN keeps a chunk that has no keyword row, giving it a null second column.
  auto rows = db::Statement::prepare(
      db(), "SELECT c.content, f.content_norm FROM chunks c LEFT JOIN chunks_fts f ON f.rowid = c.id");
  ASSERT_TRUE(rows.has_value());
  int checked = 0;
  // The loop stops at the last row or at a step error.
  while (rows->step().value_or(false)) {
    EXPECT_EQ(rows->column_optional_text(1), rag::index_text(rows->column_text(0)));
    ++checked;
  }
  // Shows the loop visited every chunk, so no chunk escaped the comparison.
  EXPECT_EQ(checked, count("SELECT count(*) FROM chunks"));
}

// Read as they are, a pipe without a writer would hold the import for good and a link to
// /dev/zero would fill the memory.
TEST_F(KnowledgeCommands, WhatIsNoRegularFileIsAnErrorWithoutBeingRead) {
  // Creates the symlink inside the temp directory and returns its path.
  const auto link_to = [&](const std::string& name, const fs::path& target) {
    fs::create_symlink(target, files.path() / name);
    return files.path() / name;
  };
  // Each name has a supported extension, so the refusal comes from the file's kind and not its
  // name: two pipes, two links to /dev/zero, and a link to a directory.
  const std::vector<fs::path> paths = {
      pipe("notes.txt"), link_to("zero.txt", "/dev/zero"), pipe("report.pdf"), link_to("zero.docx", "/dev/zero"),
      link_to("folder.md", files.path()),
  };
  auto page = add(paths, {{"assistantId", "docs"}});
  const json answer = page->answer();
  ASSERT_TRUE(answer.contains("ok")) << answer;
  ASSERT_EQ(answer["ok"].size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(answer["ok"][i]["status"], "error");
    // All five kinds answer with the same io error.
    EXPECT_EQ(answer["ok"][i]["error"], "io: not a regular file: Invalid argument");
  }
}

// A DOCX of a few kilobytes whose text, once in NFKD (U+FDFA is 3 bytes and becomes 33),
// is past the cap that every kind of file shares.
TEST_F(KnowledgeCommands, AFileWhoseTextPassesTheCapIsAnError) {
  std::string ligatures;
  // (256 << 20) / 33 + 1 = 8134408 ligatures expand to 268435464 bytes, which is 8 bytes past 256
  // MiB.
  for (std::size_t i = 0; i < (std::size_t{256} << 20) / 33 + 1; ++i) ligatures += "\uFDFA";
  const fs::path docx = files.path() / "blessings.docx";
  write_docx(docx, {ligatures});
  // About 24 MB of repeated text compresses below 1 MiB, so the limit is reached on the extracted
  // text and not on the file.
  ASSERT_LT(fs::file_size(docx), 1u << 20);
  auto page = add({docx}, {{"assistantId", "docs"}});
  const json answer = page->answer();
  ASSERT_TRUE(answer.contains("ok")) << answer;
  ASSERT_EQ(answer["ok"].size(), 1u);
  EXPECT_EQ(answer["ok"][0]["status"], "error");
  EXPECT_EQ(answer["ok"][0]["error"], "parse_failed: the document's text is larger than 256 MiB");
  // The failed file leaves no chunks.
  EXPECT_EQ(count("SELECT count(*) FROM chunks"), 0);
}

// Covers a file with no owner, an empty batch with no owner, and both owners given as null. All
// three are refused.
TEST_F(KnowledgeCommands, AFileNeedsAnOwnerEvenInAnEmptyBatch) {
  const fs::path notes = file("notes.txt", "words");
  const json refusal = {{"code", "error"}, {"message", "a document must belong to an assistant or a conversation"}};
  for (const json& arguments : {json{{"paths", {notes.string()}}},
                                json{{"paths", json::array()}},
                                json{{"paths", json::array()}, {"assistantId", nullptr}, {"conversationId", nullptr}}}) {
    SCOPED_TRACE(arguments.dump());
    auto page = start("add_documents", arguments);
    EXPECT_EQ(page->answer(), json({{"err", refusal}}));
    // Refused before any work starts, so no embeddingDone event is sent either.
    EXPECT_TRUE(page->messages().empty());
  }
  EXPECT_EQ(count("SELECT count(*) FROM documents"), 0);
}

TEST_F(KnowledgeCommands, AnEmptyBatchStillRunsTheEmbeddingPass) {
  // A conversation alone is enough to own the batch.
  const std::string conversation = ok("create_conversation")["id"];
  auto page = add({}, {{"conversationId", conversation}});
  EXPECT_EQ(page->answer(), json({{"ok", json::array()}}));
  // No files still produce a zero-count embedding pass on the channel.
  EXPECT_EQ(page->messages(), std::vector<json>{json({{"type", "embeddingDone"}, {"count", 0}})});
}

TEST_F(KnowledgeCommands, BothOwnersAreStored) {
  const std::string conversation = ok("create_conversation")["id"];
  // Both owner fields are stored on one document.
  auto page = add({file("both.txt", "shared words")}, {{"assistantId", "docs"}, {"conversationId", conversation}});
  const json answer = page->answer();
  ASSERT_EQ(answer["ok"].size(), 1u) << answer;
  EXPECT_EQ(answer["ok"][0]["assistantId"], "docs");
  EXPECT_EQ(answer["ok"][0]["conversationId"], conversation);
}

// start still adds the channel argument. Entries are embeddingDone, the end envelope, then the
// answer.
TEST_F(KnowledgeCommands, EmbedDocumentsAnswersNullAfterItsEvents) {
  auto page = start("embed_documents", json::object());
  EXPECT_EQ(page->answer(), json({{"ok", nullptr}}));
  const auto entries = page->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["envelope"]["message"], json({{"type", "embeddingDone"}, {"count", 0}}));
  // The end envelope follows embeddingDone at index 1.
  EXPECT_EQ(entries[1]["envelope"], json({{"index", 1}, {"end", true}}));
}

// A path that is not UTF-8 cannot travel in JSON, so the body is called directly.
TEST_F(KnowledgeCommands, ANameThatIsNotUtf8IsCalledFile) {
  // The name holds one byte that is not valid UTF-8.
  const fs::path latin1 = file("caf\xE9.txt", "bytes of a file");
  auto page = std::make_shared<PageRecord>();
  // Same channel argument form that start() passes.
  auto channel = shell::Channel::from_argument("__CHANNEL__:1", page);
  ASSERT_TRUE(channel.has_value());
  // Owned by assistant "docs" with no conversation.
  auto documents = commands::knowledge::add_documents(*state, {latin1.string()}, std::string("docs"), std::nullopt,
                                                      std::move(*channel));
  ASSERT_TRUE(documents.has_value()) << error_debug(documents.error());
  ASSERT_EQ(documents->size(), 1u);
  // The display name falls back to "file", while the path keeps the original bytes.
  EXPECT_EQ((*documents)[0]["name"], "file");
  EXPECT_EQ((*documents)[0]["status"], "ready");
  EXPECT_EQ((*documents)[0]["path"], latin1.string());
}

}  // namespace
}  // namespace orvek::test
