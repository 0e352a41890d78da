// End to end: the knowledge screen in the real window over documents imported through the
// bridge (the upload dialog's wiring is the page tests'), and semantic re-indexing with the
// tiny embedding model (needs scripts/run-tests).
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interface/offered_models.hpp"
#include "interface/program_window.hpp"
#include "support/files.hpp"
#include "support/tiny_model.hpp"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The file name under the profile's models folder for the hand-placed embedding model: the offered
// id "e2e-embed" joined by "@" to its quant "F32", the same key that list and settings use.
constexpr const char* kEmbeddingKey = "e2e-embed@F32";

// Twelve numbered sections, each followed by a blank line, so the guide has far more text than
// notes.md; the tests only require it to yield at least one chunk.
std::string guide_text() {
  std::string text;
  for (int section = 1; section <= 12; ++section) {
    text += "Section " + std::to_string(section) + ". The travel guide describes the old harbour, the markets and the ";
    text += "long walk along the corniche at sunset, with notes on opening hours and prices.\n\n";
  }
  return text;
}

class KnowledgeScreenEndToEnd : public OfferedModelsWindow {
 protected:
  // Neither offered body is a model, and no test in this suite downloads one; the prepare callback
  // writes the three user files before the program starts. broken.pdf has a PDF name but plain
  // text, which is what puts it in the error state.
  static void SetUpTestSuite() {
    open_with_offers(
        {{.id = "e2e-chat", .kind = "chat", .status = "default", .quant = "F32", .body = "not used"},
         {.id = "e2e-embed", .kind = "embedding", .status = "default", .quant = "F32", .body = "not used"}},
        "e2e-chat", "e2e-embed", [](const fs::path&) {
          write_file(files() / "guide.txt", guide_text());
          write_file(files() / "notes.md", "# Packing\n\nPassport, charger and a light jacket for the evening breeze.\n");
          write_file(files() / "broken.pdf", "this is not a PDF file");
        });
  }

  // The user's files, beside the profile.
  static fs::path files() { return dir_->path() / "files"; }

  // add_documents through the bridge with a channel; its answer.
  static nlohmann::json add_documents(const std::vector<std::string>& names, const nlohmann::json& assistant_id,
                                      const nlohmann::json& conversation_id) {
    nlohmann::json paths = nlohmann::json::array();
    for (const auto& name : names) paths.push_back((files() / name).string());
    // Starts add_documents with the files as absolute paths, then waits up to five minutes for its
    // outcome; a missing answer is recorded as a failure without stopping, and null JSON is
    // returned.
    session_->start_channel_call("add_documents",
                                 {{"paths", paths}, {"assistantId", assistant_id}, {"conversationId", conversation_id}});
    const auto outcome = session_->channel_call_outcome(std::chrono::minutes(5));
    EXPECT_TRUE(outcome.contains("answer")) << outcome;
    return outcome.value("answer", nlohmann::json());
  }

  // Reloads first so the screen rereads the profile, which the second test relies on after placing
  // the model file; the ASSERT only leaves this helper, so the calling test goes on after a
  // failure.
  static void open_knowledge() {
    reload();
    click_button("Files & knowledge", "document.querySelector('nav')");
    ASSERT_EQ(wait_for("document.querySelector('[data-view=knowledge]') !== null"), true);
  }

  // A script expression for the row whose data-document-id is `id`, inserted as it stands between
  // double quotes.
  static std::string row(const std::string& id) { return "document.querySelector('[data-document-id=\"" + id + "\"]')"; }
};

TEST_F(KnowledgeScreenEndToEnd, DocumentsAreListedWithTheirOwnersChunkCountsAndStates) {
  const std::string chat = invoke_ok("create_conversation", {{"assistantId", nullptr}})["id"];
  invoke_ok("rename_conversation", {{"id", chat}, {"title", "Trip plan"}});
  // guide.txt and broken.pdf go to the assistant "docs"; notes.md is attached to the "Trip plan"
  // chat.
  add_documents({"guide.txt", "broken.pdf"}, "docs", nullptr);
  add_documents({"notes.md"}, nullptr, chat);
  open_knowledge();

  const auto documents = invoke_ok("list_documents", {{"scope", {{"kind", "all"}}}});
  ASSERT_EQ(documents.size(), 3u) << documents;
  ASSERT_EQ(wait_for("document.querySelectorAll('[data-document-id]').length === 3"), true);
  // The rows on screen must come in the same order as list_documents returns them.
  EXPECT_EQ(run("return [...document.querySelectorAll('[data-document-id]')].map(r => r.dataset.documentId)"),
            (nlohmann::json{documents[0]["id"], documents[1]["id"], documents[2]["id"]}));
  for (const auto& document : documents) {
    const std::string id = document["id"];
    const std::string name = document["name"];
    const auto shown = run("const row = " + row(id) + "; const item = row.closest('li');"
                           "return {name: row.querySelector('bdi').textContent,"
                           "  facts: row.querySelector('[data-document-facts]').textContent,"
                           "  owner: item.querySelector('[data-owner]')?.textContent ?? '',"
                           "  badge: row.querySelector('[data-document-state]').textContent};");
    EXPECT_EQ(shown["name"], name);
    const std::string facts = shown["facts"];
    // For example, a chunkCount of 5 must appear as "5 chunks" in the row's facts.
    const std::string chunks = std::to_string(document["chunkCount"].get<long>()) + " chunks";
    EXPECT_NE(facts.find(chunks), std::string::npos) << facts;
    // The failed import shows the Error badge and no keyword-only mark, and the error mark's
    // tooltip equals the bridge's error text.
    if (name == "broken.pdf") {
      EXPECT_EQ(document["status"], "error");
      EXPECT_EQ(shown["badge"], "Error");
      EXPECT_EQ(facts.find("Keyword search only"), std::string::npos) << facts;
      EXPECT_EQ(run("return " + row(id) + ".querySelector('[data-document-error]').title"), document["error"]);
    } else {
      EXPECT_EQ(shown["badge"], "Ready");
      EXPECT_GT(document["chunkCount"].get<long>(), 0);
      EXPECT_NE(facts.find(" · Keyword search only"), std::string::npos) << facts;
    }
    // A chat attachment names the chat's title between the Unicode isolate marks U+2068 and
    // U+2069; the other two documents show the "docs" assistant's label.
    EXPECT_EQ(shown["owner"], name == "notes.md" ? "Attached in chat “\u2068Trip plan\u2069”" : "📚 مساعد المستندات");
  }
}

TEST_F(KnowledgeScreenEndToEnd, ReindexingWithAPlacedEmbeddingModelClearsTheKeywordOnlyMark) {
  add_documents({"guide.txt"}, "docs", nullptr);
  open_knowledge();
  // With no embedding model on disk, the screen offers the model download and no re-index card.
  ASSERT_EQ(wait_for("document.querySelector('[data-keyword-only]') !== null"), true);
  EXPECT_EQ(run("return document.querySelector('[data-reindex-card]')"), nullptr);
  EXPECT_NE(run("return document.querySelector('[data-embedder-card]')"), nullptr);

  // Placed by hand, so no indexing pass starts by itself as after a download.
  fs::create_directories(root_ / "models");
  fs::copy_file(tiny_model(TinyModel::embedding), root_ / "models" / (std::string(kEmbeddingKey) + ".gguf"));
  // Once the file exists, the screen offers re-indexing instead of the download, but the
  // keyword-only mark stays until indexing runs.
  open_knowledge();
  ASSERT_EQ(wait_for("document.querySelector('[data-reindex-card]') !== null"), true);
  EXPECT_EQ(run("return document.querySelector('[data-embedder-card]')"), nullptr);
  EXPECT_NE(run("return document.querySelector('[data-keyword-only]')"), nullptr);

  click_button("Index semantically", "document.querySelector('[data-reindex-card]')");
  // Indexing may take up to 180 s; on timeout the whole page text is printed.
  ASSERT_EQ(wait_for("!document.querySelector('[data-keyword-only]') && !document.querySelector('[data-reindex-card]')", 180s),
            true)
      << run("return document.body.textContent");
  for (const auto& document : invoke_ok("list_documents", {{"scope", {{"kind", "all"}}}})) {
    // Each document listed must have as many embedded chunks as chunks.
    EXPECT_EQ(document["embeddedCount"], document["chunkCount"]) << document;
  }
}

}  // namespace
}  // namespace orvek::test
