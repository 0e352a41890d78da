// End to end: the models screen and the knowledge screen's file-search model in the real
// window, downloading tiny models from a loopback catalogue (needs scripts/run-tests).
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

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

// Deterministic bytes that are no model, for the downloads that never finish or fail.
std::string filler(std::size_t size) {
  // Fills the string with a 32-bit linear congruential sequence seeded with 7, so the bytes, and
  // hence their digest, are the same on every run.
  std::string bytes(size, '\0');
  std::uint32_t state = 7;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // Keeps the top byte of each state. With seed 7, the state becomes 7 × 1664525 + 1013904223 =
    // 1025555898, and 1025555898 >> 24 = 61, so the first byte is 61.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

class ModelsScreenEndToEnd : public OfferedModelsWindow {
 protected:
  // The chat model's file comes in 256 KiB pieces 40 ms apart. The slow file is 8 MiB in 16 KiB
  // pieces 100 ms apart: 512 pieces, at least about 51 s, so the cancel comes well before it ends.
  static void SetUpTestSuite() {
    // The chat model arrives in pieces, so its progress shows; the slow one never ends on
    // its own; the bad one fails its digest.
    open_with_offers({{.id = "e2e-chat", .kind = "chat", .status = "default", .quant = "F32",
                       .body = read_file(tiny_model(TinyModel::chat)),
                       .reply = {.piece_bytes = 256 * 1024, .piece_pause = 40ms}},
                      {.id = "e2e-slow", .kind = "chat", .status = "experimental", .quant = "Q4_K_M",
                       .body = filler(8 << 20), .reply = {.piece_bytes = 16 * 1024, .piece_pause = 100ms}},
                      {.id = "e2e-bad", .kind = "chat", .status = "candidate", .quant = "Q4_K_M",
                       .body = filler(64 * 1024), .wrong_digest = true},
                      {.id = "e2e-embed", .kind = "embedding", .status = "default", .quant = "F32",
                       .body = read_file(tiny_model(TinyModel::embedding))}},
                     "e2e-chat", "e2e-embed");
  }

  // Reloads the page and opens the screen of the navigation button `label`.
  static void open_screen(const std::string& label, const std::string& view) {
    // The suite shares one window, so each test reloads to start from fresh page state.
    reload();
    click_button(label, "document.querySelector('nav')");
    ASSERT_EQ(wait_for("document.querySelector('[data-view=" + view + "]') !== null"), true);
  }

  static std::string card(const std::string& id) { return "document.querySelector('[data-model-card=\"" + id + "\"]')"; }
};

TEST_F(ModelsScreenEndToEnd, AChatModelDownloadedFromItsCardShowsItsProgressThenIsInUse) {
  open_screen("Models", "models");
  // The card must exist before the observer below is installed, since the observer queries it.
  ASSERT_EQ(wait_for(card("e2e-chat") + " !== null"), true);
  // Notes what the card showed while the download ran.
  run("window.__seen = [];"
      "new MutationObserver(() => {"
      "  const amount = " + card("e2e-chat") + "?.querySelector('[data-download-amount]')?.textContent;"
      "  if (amount && !window.__seen.includes(amount)) window.__seen.push(amount);"
      "}).observe(document.body, { subtree: true, childList: true, characterData: true }); return null;");
  // The observer is already watching when the download starts, so the first amount shown is
  // caught.
  click_button("Download", card("e2e-chat"));

  // On timeout, the card's text is printed to show where it stopped.
  ASSERT_EQ(wait_for(card("e2e-chat") + ".textContent.includes('In use')", 120s), true)
      << run("return " + card("e2e-chat") + ".textContent");
  const auto seen = run("return window.__seen");
  ASSERT_FALSE(seen.empty());
  // Bytes arrived out of the whole file's size, in English units.
  EXPECT_TRUE(seen[0].get<std::string>().find(" / ") != std::string::npos) << seen;
  // After completion, neither a progress bar nor an alert is left on the card.
  EXPECT_EQ(run("return " + card("e2e-chat") + ".querySelector('[data-download-progress], [role=alert]')"), nullptr);
  // The downloaded chat model becomes the active model, keyed as id@quant.
  EXPECT_EQ(session_->invoke("get_settings")["ok"]["activeModel"], "e2e-chat@F32");
  // Installed: deleting is offered instead of downloading.
  EXPECT_EQ(run("return [..." + card("e2e-chat") + ".querySelectorAll('button')].map(b => b.textContent.trim())"),
            nlohmann::json::array({"Delete"}));
}

TEST_F(ModelsScreenEndToEnd, ACancelledSlowDownloadLeavesNoError) {
  open_screen("Models", "models");
  click_button("Download", card("e2e-slow"));
  // The rate appears once bytes are flowing, so the cancel hits a running download.
  ASSERT_EQ(wait_for(card("e2e-slow") + ".querySelector('[data-download-rate]') !== null", 60s), true);
  click_button("Cancel", card("e2e-slow"));
  ASSERT_EQ(wait_for(card("e2e-slow") + ".querySelector('[data-download-progress]') === null", 60s), true);
  EXPECT_EQ(run("return " + card("e2e-slow") + ".querySelector('[role=alert]')"), nullptr);
  EXPECT_EQ(run("return [..." + card("e2e-slow") + ".querySelectorAll('button')].map(b => b.textContent.trim())"),
            nlohmann::json::array({"Download"}));
  // Nothing is left in the models folder under the finished file's name.
  EXPECT_FALSE(fs::exists(root_ / "models" / "e2e-slow@Q4_K_M.gguf"));
}

TEST_F(ModelsScreenEndToEnd, AFileFailingItsDigestShowsTheErrorAndRetry) {
  open_screen("Models", "models");
  click_button("Download", card("e2e-bad"));
  // The file's bytes differ from the digest listed in the catalogue, so the download ends in an
  // alert rather than an installed model.
  ASSERT_EQ(wait_for(card("e2e-bad") + ".querySelector('[role=alert]') !== null", 60s), true);
  EXPECT_NE(run("return " + card("e2e-bad") + ".querySelector('[role=alert]').textContent"), "");
  // After the failure, Retry is the card's only button.
  EXPECT_EQ(run("return [..." + card("e2e-bad") + ".querySelectorAll('button')].map(b => b.textContent.trim())"),
            nlohmann::json::array({"Retry"}));
  EXPECT_EQ(run("return " + card("e2e-bad") + ".querySelector('[data-download-progress]')"), nullptr);
}

TEST_F(ModelsScreenEndToEnd, TheFileSearchCardDownloadsTheEmbeddingModelToastsAndGoes) {
  open_screen("Files & knowledge", "knowledge");
  ASSERT_EQ(wait_for("document.querySelector('[data-embedder-card]') !== null"), true);
  // Recording starts before the click, so a toast shown soon after it is not missed.
  record_toasts();
  click_button("Download", "document.querySelector('[data-embedder-card]')");
  ASSERT_TRUE(toast_reads("The file search model is ready.", 120s))
      << run("return document.querySelector('[data-embedder-card]')?.textContent ?? ''");
  // The file-search card leaves the knowledge screen once its model is installed.
  EXPECT_EQ(wait_for("document.querySelector('[data-embedder-card]') === null"), true);
  EXPECT_TRUE(fs::exists(root_ / "models" / "e2e-embed@F32.gguf"));
  // The downloaded model is stored as the file-search model under its id@quant key.
  EXPECT_EQ(session_->invoke("get_settings")["ok"]["embeddingModel"], "e2e-embed@F32");
}

}  // namespace
}  // namespace orvek::test
