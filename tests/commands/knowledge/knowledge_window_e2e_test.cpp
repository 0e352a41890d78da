// The knowledge commands called from the page in the real window (WebKitWebDriver under
// Xvfb, the real keyring, a fresh test profile, the PDF reader beside the program). Needs
// scripts/run-tests.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/pdf_writer.hpp"
#include "support/temp_dir.hpp"
#include "support/test_profile.hpp"
#include "support/webdriver_session.hpp"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const fs::path kProgram = fs::path(ORVEK_BUILD_DIR) / "orvekchat";

// Starts `command` in the page with a channel; the envelopes and the outcome land in
// window.__call.
void start_with_channel(WebDriverSession& session, const std::string& command, const json& arguments) {
  session.execute_async(
      "const done = arguments[arguments.length - 1];"
      "const got = [];"
      "const id = window.__ORVEK__.registerCallback(e => got.push(e));"
      "window.__call = null;"
      "window.__ORVEK__.invoke(arguments[0], Object.assign({}, arguments[1], {onEvent: '__CHANNEL__:' + id}))"
      "  .then(v => { window.__call = {answer: v, got: got.slice()}; },"
      "        e => { window.__call = {error: e, got: got.slice()}; });"
      "done(null);",
      {command, arguments});
}

json wait_for_call(WebDriverSession& session) {
  for (int i = 0; i < 1200; ++i) {
    auto outcome = session.execute("return window.__call;");
    if (!outcome.is_null()) return outcome;
    std::this_thread::sleep_for(100ms);
  }
  return nullptr;
}

TEST(KnowledgeInTheWindow, ABatchReportsEachFileThenThePassThenTheEnd) {
  TempDir dir;
  TempDir logs;
  const fs::path root = marked_test_profile(dir.path());
  const fs::path pdf = dir.path() / "files" / "guide.pdf";
  write_file(pdf, make_pdf({{{PdfLine::Font::arabic, "دليل المستخدم"}}}));
  const fs::path missing = dir.path() / "files" / "gone.md";
  WebDriverSession session(kProgram, {"ORVEK_PROFILE=test", "ORVEK_DATA_DIR=" + root.string()}, logs.path());
  ASSERT_TRUE(session.open()) << session.failure();

  EXPECT_EQ(session.invoke("supported_file_types")["ok"],
            json({"pdf", "docx", "txt", "md", "markdown", "csv", "json"}));
  start_with_channel(session, "add_documents", {{"paths", {pdf.string(), missing.string()}}, {"assistantId", "docs"}});
  const json outcome = wait_for_call(session);
  ASSERT_TRUE(outcome.contains("answer")) << outcome;

  const json& got = outcome["got"];
  ASSERT_EQ(got.size(), 4u) << got;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]["index"], i);
  EXPECT_EQ(got[0]["message"]["type"], "document");
  EXPECT_EQ(got[0]["message"]["document"]["name"], "guide.pdf");
  EXPECT_EQ(got[0]["message"]["document"]["status"], "ready");
  EXPECT_EQ(got[0]["message"]["document"]["chunkCount"], 1);
  EXPECT_EQ(got[1]["message"]["document"]["name"], "gone.md");
  EXPECT_EQ(got[1]["message"]["document"]["error"], "io: No such file or directory");
  EXPECT_EQ(got[2]["message"], json({{"type", "embeddingDone"}, {"count", 0}}));
  EXPECT_EQ(got[3], json({{"index", 3}, {"end", true}}));

  const json& answer = outcome["answer"];
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0], got[0]["message"]["document"]);
  const json listed = session.invoke("list_documents", {{"scope", {{"kind", "assistant"}, {"id", "docs"}}}});
  ASSERT_EQ(listed["ok"].size(), 2u) << listed;
  EXPECT_EQ(session.invoke("delete_document", {{"id", answer[0]["id"]}}), json({{"ok", nullptr}}));
  EXPECT_EQ(session.invoke("list_documents", {{"scope", {{"kind", "all"}}}})["ok"].size(), 1u);
}

}  // namespace
}  // namespace orvek::test
