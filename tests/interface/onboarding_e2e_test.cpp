// End to end: the welcome steps in the real window on a fresh test profile: the language
// switch, skipping, running them again from the settings, and the download path with a
// catalogue whose tiny models a loopback server holds.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interface/page_window.hpp"
#include "models/downloads/digest.hpp"
#include "support/files.hpp"
#include "support/http_fixture.hpp"
#include "support/tiny_model.hpp"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;

const std::string kStep = "document.querySelector('[data-onboarding-step]')?.dataset.onboardingStep";
const std::string kHeading = "document.activeElement?.textContent";

class OnboardingEndToEnd : public PageWindow {
 protected:
  static void SetUpTestSuite() { open_window(); }
  static void TearDownTestSuite() { close_window(); }

  // Onboarding from its start, in `language`.
  static void restart_onboarding(const std::string& language) {
    set_setting("onboarded", "false");
    set_setting("language", language);
    reload("onboarding");
  }
};

TEST_F(OnboardingEndToEnd, ItGreetsInArabicAndTheSwitchFlipsToEnglishAtOnce) {
  restart_onboarding("ar");
  EXPECT_EQ(run("return [document.documentElement.lang, document.documentElement.dir, " + kStep + "]"),
            (nlohmann::json{"ar", "rtl", "welcome"}));
  EXPECT_EQ(run("return " + kHeading), "أهلاً بك في أورفيك");

  click_button("English");
  ASSERT_EQ(wait_for("document.documentElement.lang === 'en'"), true);
  EXPECT_EQ(run("return [document.documentElement.dir, document.querySelector('h1').textContent]"),
            (nlohmann::json{"ltr", "Welcome to Orvek"}));
  EXPECT_EQ(run("return document.querySelector('[data-language-switch]').textContent"), "العربية");
  EXPECT_EQ(invoke_ok("get_settings")["language"], "en");
}

TEST_F(OnboardingEndToEnd, SkippingOpensTheMainLayoutOnANewConversation) {
  restart_onboarding("en");
  const auto conversations_before = invoke_ok("list_conversations").size();
  click_button("Get started");
  ASSERT_EQ(wait_for(kStep + " === 'hardware'"), true);
  EXPECT_EQ(wait_for(kHeading + " === 'Your device'"), true) << run("return " + kHeading);
  click_button("Skip for now");

  ASSERT_EQ(wait_for("document.querySelector('[data-root-view]').dataset.rootView === 'main'"), true);
  EXPECT_EQ(wait_for("document.querySelector('[data-view=chat]') !== null"), true);
  EXPECT_EQ(invoke_ok("list_conversations").size(), conversations_before + 1);
  EXPECT_EQ(invoke_ok("get_settings")["onboarded"], "true");
  EXPECT_EQ(wait_for("document.querySelectorAll('[data-conversation-id]').length === " +
                     std::to_string(conversations_before + 1)),
            true);
}

TEST_F(OnboardingEndToEnd, RunningItAgainFromTheSettingsStartsAtWelcomeAndKeepsTheChats) {
  set_setting("language", "en");
  set_setting("onboarded", "true");
  invoke_ok("create_conversation", {{"assistantId", nullptr}});
  const auto conversations = invoke_ok("list_conversations").size();
  reload();
  click_button("Settings", "document.querySelector('nav')");
  ASSERT_EQ(wait_for("document.querySelector('[data-settings-page]') !== null"), true);
  click_button("Run the welcome steps again");

  ASSERT_EQ(wait_for(kStep + " === 'welcome'"), true);
  EXPECT_EQ(invoke_ok("get_settings")["onboarded"], "false");
  EXPECT_EQ(invoke_ok("list_conversations").size(), conversations);
}

// A profile whose cached catalogue offers a tiny chat model and a tiny file-search model,
// both served from a loopback server.
class OnboardingDownloadEndToEnd : public PageWindow {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<HttpFixture>();
    open_window([](const fs::path& root) { write_catalogue(root); });
    if (!session_->open()) return;
    set_setting("language", "en");
  }
  static void TearDownTestSuite() {
    close_window();
    server_.reset();
  }

  static nlohmann::ordered_json offer(nlohmann::ordered_json entry, const std::string& id, const std::string& name,
                                      const std::string& quant, const fs::path& file) {
    const std::string path = "/" + id + ".gguf";
    server_->route(path, FixtureReply{.body = read_file(file), .ranges = true});
    entry["id"] = id;
    entry["name"] = name;
    entry["files"] = nlohmann::ordered_json::array({{{"quant", quant},
                                                     {"url", server_->url(path)},
                                                     {"sizeBytes", fs::file_size(file)},
                                                     {"sha256", models::file_sha256_hex(file).value()},
                                                     {"minRamGb", 1.0}}});
    return entry;
  }

  static void write_catalogue(const fs::path& root) {
    auto catalogue = nlohmann::ordered_json::parse(read_file(fs::path(ORVEK_SOURCE_DIR) / "catalog" / "models.json"));
    nlohmann::ordered_json chat;
    nlohmann::ordered_json search;
    for (const auto& entry : catalogue["models"]) {
      if (entry["kind"] == "chat" && chat.is_null()) chat = entry;
      if (entry["kind"] == "embedding" && search.is_null()) search = entry;
    }
    catalogue["models"] = nlohmann::ordered_json::array(
        {offer(chat, "tiny-chat", "Tiny chat", "F32", tiny_model(TinyModel::chat)),
         offer(search, "tiny-embed", "Tiny search", "F32", tiny_model(TinyModel::embedding))});
    catalogue["defaultChatModel"] = "tiny-chat";
    catalogue["defaultEmbeddingModel"] = "tiny-embed";
    std::ofstream(root / "catalog.json") << catalogue.dump();
  }

  static inline std::unique_ptr<HttpFixture> server_;
};

TEST_F(OnboardingDownloadEndToEnd, TheDownloadPathReachesDoneAndTheFirstChat) {
  reload("onboarding");
  click_button("Get started");
  // The catalogue of the profile arrives with the start-up refresh; the recommendation follows it.
  ASSERT_EQ(wait_for("document.querySelector('[data-recommended]')?.dataset.recommended === 'tiny-chat'", Seconds(60)),
            true)
      << run("return document.querySelector('[data-onboarding-step]')?.textContent");
  EXPECT_EQ(run("return document.querySelector('input[type=checkbox]').checked"), true);
  click_when_ready("Download the model");

  ASSERT_EQ(wait_for(kStep + " === 'done'", Seconds(180)), true)
      << run("return document.querySelector('[data-onboarding-step]')?.textContent");
  EXPECT_EQ(wait_for(kHeading + " === \"You're all set\""), true) << run("return " + kHeading);
  const fs::path models = root_ / "models";
  EXPECT_EQ(read_file(models / "tiny-chat@F32.gguf"), read_file(tiny_model(TinyModel::chat)));
  EXPECT_EQ(read_file(models / "tiny-embed@F32.gguf"), read_file(tiny_model(TinyModel::embedding)));

  click_when_ready("Start your first chat");
  ASSERT_EQ(wait_for("document.querySelector('[data-root-view]').dataset.rootView === 'main'"), true);
  EXPECT_EQ(wait_for("document.querySelectorAll('[data-conversation-id]').length === 1"), true);
  EXPECT_EQ(invoke_ok("get_settings")["onboarded"], "true");
  EXPECT_EQ(invoke_ok("list_conversations").size(), 1u);
}

}  // namespace
}  // namespace orvek::test
