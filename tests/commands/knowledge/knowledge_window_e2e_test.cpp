// The knowledge commands called from the page in the real window (WebKitWebDriver under
// Xvfb, the real keyring, a fresh test profile, the PDF reader beside the program). Needs
// scripts/run-tests.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "models/downloads/digest.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/http_fixture.hpp"
#include "support/pdf_writer.hpp"
#include "support/temp_dir.hpp"
#include "support/test_profile.hpp"
#include "support/tiny_model.hpp"
#include "support/webdriver_session.hpp"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const fs::path kProgram = fs::path(ORVEK_BUILD_DIR) / "orvekchat";

// The program binary that each session below launches, found under the build directory macro
// ORVEK_BUILD_DIR.
TEST(KnowledgeInTheWindow, ABatchReportsEachFileThenThePassThenTheEnd) {
  TempDir dir;
  TempDir logs;
  const fs::path root = marked_test_profile(dir.path());
  const fs::path pdf = dir.path() / "files" / "guide.pdf";
  // One real PDF holding one Arabic line, beside a path that is never written, so a single batch
  // covers a success and a failure.
  write_file(pdf, make_pdf({{{PdfLine::Font::arabic, "دليل المستخدم"}}}));
  const fs::path missing = dir.path() / "files" / "gone.md";
  // The session points the program at this fresh profile and keeps its logs apart from the profile
  // directory.
  WebDriverSession session(kProgram, {"ORVEK_PROFILE=test", "ORVEK_DATA_DIR=" + root.string()}, logs.path());
  ASSERT_TRUE(session.open()) << session.failure();

  // The exact list and order of file types the page is offered.
  EXPECT_EQ(session.invoke("supported_file_types")["ok"],
            json({"pdf", "docx", "txt", "md", "markdown", "csv", "json"}));
  // The outcome holds the streamed envelopes under "got" and, once the call resolves, its value
  // under "answer".
  session.start_channel_call("add_documents", {{"paths", {pdf.string(), missing.string()}}, {"assistantId", "docs"}});
  const json outcome = session.channel_call_outcome();
  ASSERT_TRUE(outcome.contains("answer")) << outcome;

  const json& got = outcome["got"];
  // The four envelopes are: one document message per path in input order, the end of the embedding
  // pass, and the channel's end. Their indexes must run 0, 1, 2, 3.
  ASSERT_EQ(got.size(), 4u) << got;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]["index"], i);
  EXPECT_EQ(got[0]["message"]["type"], "document");
  EXPECT_EQ(got[0]["message"]["document"]["name"], "guide.pdf");
  EXPECT_EQ(got[0]["message"]["document"]["status"], "ready");
  EXPECT_EQ(got[0]["message"]["document"]["chunkCount"], 1);
  EXPECT_EQ(got[1]["message"]["document"]["name"], "gone.md");
  // The unreadable path still produces its own document message carrying the io error, instead of
  // failing the whole batch.
  EXPECT_EQ(got[1]["message"]["document"]["error"], "io: No such file or directory");
  EXPECT_EQ(got[2]["message"], json({{"type", "embeddingDone"}, {"count", 0}}));
  // The end envelope carries only its index and the end flag, with no message.
  EXPECT_EQ(got[3], json({{"index", 3}, {"end", true}}));

  const json& answer = outcome["answer"];
  // The answer holds one record per input path, including the failed one. The first record equals
  // the document reported in envelope 0.
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0], got[0]["message"]["document"]);
  const json listed = session.invoke("list_documents", {{"scope", {{"kind", "assistant"}, {"id", "docs"}}}});
  // Both records are stored under the assistant scope, so the failed file is listed as well.
  ASSERT_EQ(listed["ok"].size(), 2u) << listed;
  // Deleting answers null. Afterwards the "all" scope lists only the record left for gone.md.
  EXPECT_EQ(session.invoke("delete_document", {{"id", answer[0]["id"]}}), json({{"ok", nullptr}}));
  EXPECT_EQ(session.invoke("list_documents", {{"scope", {{"kind", "all"}}}})["ok"].size(), 1u);
}

// A cached catalogue whose embedding model is the tiny one, served by `server`.
void offer_tiny_embedding_model(const fs::path& root, const HttpFixture& server, const fs::path& model) {
  // Every embedding entry in the source catalogue gets a single Q8_0 file served by the fixture.
  // That file carries the tiny model's real size and sha256, so a download of it matches what the
  // catalogue promises.
  auto catalog = nlohmann::ordered_json::parse(read_file(fs::path(ORVEK_SOURCE_DIR) / "catalog" / "models.json"));
  for (auto& entry : catalog["models"]) {
    if (entry["kind"] != "embedding") continue;
    entry["files"] = nlohmann::ordered_json::array({{{"quant", "Q8_0"},
                                                     {"url", server.url("/embed.gguf")},
                                                     {"sizeBytes", fs::file_size(model)},
                                                     {"sha256", models::file_sha256_hex(model).value()},
                                                     {"minRamGb", 0.1}}});
  }
  // ordered_json keeps the source key order when the edited catalogue is written into the profile
  // root.
  write_file(root / "catalog.json", catalog.dump());
}

// The start-up refresh installs the cached catalogue in the background.
std::string wait_for_embedding_model(WebDriverSession& session, const std::string& url) {
  std::string id;
  // Polls get_catalog without a refresh every 100 ms, for up to 2 minutes, until an embedding
  // model's first file points at `url`. The id stays empty if none turned up.
  eventually(
      [&] {
        const json catalog = session.invoke("get_catalog", {{"refresh", false}});
        // value() with empty defaults lets an answer lacking "ok" or "models" be scanned as an
        // empty list instead of failing.
        for (const json& model : catalog.value("ok", json::object()).value("models", json::array())) {
          // If several embedding entries match, the last one wins.
          if (model["kind"] == "embedding" && model["files"][0]["url"] == url) id = model["id"];
        }
        return !id.empty();
      },
      2min, 100ms);
  return id;
}

TEST(KnowledgeInTheWindow, EmbeddingRunsOnRequestAndUnaskedAfterItsModelIsDownloaded) {
  TempDir dir;
  TempDir logs;
  HttpFixture server;
  const fs::path model = tiny_model(TinyModel::embedding);
  // Range requests are enabled for the served model body.
  server.route("/embed.gguf", FixtureReply{.body = read_file(model), .ranges = true});
  const fs::path root = marked_test_profile(dir.path());
  offer_tiny_embedding_model(root, server, model);
  const fs::path notes = dir.path() / "files" / "notes.txt";
  write_file(notes, "The lighthouse keeper writes in his logbook every night.");
  WebDriverSession session(kProgram, {"ORVEK_PROFILE=test", "ORVEK_DATA_DIR=" + root.string()}, logs.path());
  ASSERT_TRUE(session.open()) << session.failure();
  const std::string model_id = wait_for_embedding_model(session, server.url("/embed.gguf"));
  // The test cannot continue without a catalogue id for the download.
  ASSERT_FALSE(model_id.empty());

  session.start_channel_call("add_documents", {{"paths", {notes.string()}}, {"assistantId", "docs"}});
  json outcome = session.channel_call_outcome();
  ASSERT_TRUE(outcome.contains("answer")) << outcome;
  const std::string id = outcome["answer"][0]["id"];
  // At import the chunk has no vector yet.
  EXPECT_EQ(outcome["answer"][0]["embeddedCount"], 0);

  // No embedding model yet: the pass ends at once; the call answers null after its end.
  session.start_channel_call("embed_documents", json::object());
  outcome = session.channel_call_outcome();
  ASSERT_TRUE(outcome.contains("answer")) << outcome;
  EXPECT_TRUE(outcome["answer"].is_null());
  EXPECT_EQ(outcome["got"], json({{{"index", 0}, {"message", {{"type", "embeddingDone"}, {"count", 0}}}},
                                  {{"index", 1}, {"end", true}}}));

  // The download answers the installed model key, which both embedding settings must later name.
  session.start_channel_call("download_model", {{"modelId", model_id}, {"quant", "Q8_0"}});
  outcome = session.channel_call_outcome();
  ASSERT_TRUE(outcome.contains("answer")) << outcome;
  const std::string key = outcome["answer"];

  // The download starts the pass by itself; the imported chunk gets its vector.
  json document;
  // Waits up to 3 minutes, reading only the first listed document (the single import), until every
  // chunk is embedded.
  eventually(
      [&] {
        document = session.invoke("list_documents", {{"scope", {{"kind", "all"}}}})["ok"][0];
        return document["embeddedCount"] == document["chunkCount"];
      },
      3min, 100ms);
  EXPECT_EQ(document["id"], id);
  EXPECT_EQ(document["embeddedCount"], 1) << document;
  const json settings = session.invoke("get_settings")["ok"];
  EXPECT_EQ(settings["embeddingModel"], key);
  EXPECT_EQ(settings["embeddingIndexModel"], key);

  // A second pass finds nothing left to embed, so it reports count 0 and answers null.
  session.start_channel_call("embed_documents", json::object());
  outcome = session.channel_call_outcome();
  EXPECT_TRUE(outcome["answer"].is_null()) << outcome;
  EXPECT_EQ(outcome["got"][0]["message"], json({{"type", "embeddingDone"}, {"count", 0}}));
}

}  // namespace
}  // namespace orvek::test
