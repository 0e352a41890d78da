// End to end: the welcome steps in the real window on a fresh test profile: the language
// switch, skipping, running them again from the settings, and the download path with a
// catalogue whose tiny models a loopback server holds.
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

// Script expression for the current step's name; the optional chaining makes it undefined while no
// step element is on the page.
const std::string kStep = "document.querySelector('[data-onboarding-step]')?.dataset.onboardingStep";
// Text of the focused element; comparing it with a heading checks that the step moved focus to its
// heading.
const std::string kHeading = "document.activeElement?.textContent";

class OnboardingEndToEnd : public ProgramWindow {
 protected:
  // One window and profile serve every test in this suite, so each test sets the settings it needs
  // first.
  static void SetUpTestSuite() { open_window(); }
  static void TearDownTestSuite() { close_window(); }

  // Onboarding from its start, in `language`.
  static void restart_onboarding(const std::string& language) {
    // Both settings are written before the reload, so the page opens at the first step in
    // `language`.
    set_setting("onboarded", "false");
    set_setting("language", language);
    reload("onboarding");
  }
};

TEST_F(OnboardingEndToEnd, ItGreetsInArabicAndTheSwitchFlipsToEnglishAtOnce) {
  restart_onboarding("ar");
  // Arabic sets the document's language to "ar" and its direction to right-to-left on the welcome
  // step.
  EXPECT_EQ(run("return [document.documentElement.lang, document.documentElement.dir, " + kStep + "]"),
            (nlohmann::json{"ar", "rtl", "welcome"}));
  EXPECT_EQ(run("return " + kHeading), "أهلاً بك في أورفيك");

  // The switch changes the language in place, with no reload by the test.
  click_button("English");
  ASSERT_EQ(wait_for("document.documentElement.lang === 'en'"), true);
  EXPECT_EQ(run("return [document.documentElement.dir, document.querySelector('h1').textContent]"),
            (nlohmann::json{"ltr", "Welcome to Orvek"}));
  // After the switch, the same control offers the other language, written in that language.
  EXPECT_EQ(run("return document.querySelector('[data-language-switch]').textContent"), "العربية");
  // The choice is saved to the settings as well as shown.
  EXPECT_EQ(invoke_ok("get_settings")["language"], "en");
}

TEST_F(OnboardingEndToEnd, SkippingOpensTheMainLayoutOnANewConversation) {
  restart_onboarding("en");
  // Counted first, because earlier tests in the suite may already have created conversations.
  const auto conversations_before = invoke_ok("list_conversations").size();
  click_button("Get started");
  ASSERT_EQ(wait_for(kStep + " === 'hardware'"), true);
  EXPECT_EQ(wait_for(kHeading + " === 'Your device'"), true) << run("return " + kHeading);
  click_button("Skip for now");

  ASSERT_EQ(wait_for("document.querySelector('[data-root-view]').dataset.rootView === 'main'"), true);
  EXPECT_EQ(wait_for("document.querySelector('[data-view=chat]') !== null"), true);
  // Skipping adds exactly one conversation and marks onboarding as done.
  EXPECT_EQ(invoke_ok("list_conversations").size(), conversations_before + 1);
  EXPECT_EQ(invoke_ok("get_settings")["onboarded"], "true");
  // The sidebar lists the new conversation too.
  EXPECT_EQ(wait_for("document.querySelectorAll('[data-conversation-id]').length === " +
                     std::to_string(conversations_before + 1)),
            true);
}

TEST_F(OnboardingEndToEnd, RunningItAgainFromTheSettingsStartsAtWelcomeAndKeepsTheChats) {
  set_setting("language", "en");
  set_setting("onboarded", "true");
  // Ensures at least one conversation exists, so the count below shows that rerunning onboarding
  // keeps the chats.
  invoke_ok("create_conversation", {{"assistantId", nullptr}});
  const auto conversations = invoke_ok("list_conversations").size();
  reload();
  click_button("Settings", "document.querySelector('nav')");
  ASSERT_EQ(wait_for("document.querySelector('[data-settings-page]') !== null"), true);
  click_button("Run the welcome steps again");

  ASSERT_EQ(wait_for(kStep + " === 'welcome'"), true);
  // Rerunning clears the onboarded flag but deletes no conversation.
  EXPECT_EQ(invoke_ok("get_settings")["onboarded"], "false");
  EXPECT_EQ(invoke_ok("list_conversations").size(), conversations);
}

// A profile whose cached catalogue offers a tiny chat model and a tiny file-search model,
// both served from a loopback server.
class OnboardingDownloadEndToEnd : public OfferedModelsWindow {
 protected:
  // A separate suite, so its fresh profile starts with no conversation and no models.
  static void SetUpTestSuite() {
    open_with_offers({{.id = "tiny-chat", .kind = "chat", .status = "default", .quant = "F32",
                       .body = read_file(tiny_model(TinyModel::chat))},
                      {.id = "tiny-embed", .kind = "embedding", .status = "default", .quant = "F32",
                       .body = read_file(tiny_model(TinyModel::embedding))}},
                     "tiny-chat", "tiny-embed");
  }
};

TEST_F(OnboardingDownloadEndToEnd, TheDownloadPathReachesDoneAndTheFirstChat) {
  set_setting("onboarded", "false");
  reload("onboarding");
  click_button("Get started");
  // The recommendation comes from the cached catalogue, whose default chat model is tiny-chat; on
  // failure, the step's text is printed.
  ASSERT_EQ(wait_for("document.querySelector('[data-recommended]')?.dataset.recommended === 'tiny-chat'"), true)
      << run("return document.querySelector('[data-onboarding-step]')?.textContent");
  // The step's first checkbox starts checked, and both model files are then expected on disk.
  EXPECT_EQ(run("return document.querySelector('input[type=checkbox]').checked"), true);
  click_when_ready("Download the model");

  // Both downloads have up to 180 s to reach the done step.
  ASSERT_EQ(wait_for(kStep + " === 'done'", Seconds(180)), true)
      << run("return document.querySelector('[data-onboarding-step]')?.textContent");
  EXPECT_EQ(wait_for(kHeading + " === \"You're all set\""), true) << run("return " + kHeading);
  const fs::path models = root_ / "models";
  // Each installed file must equal, byte for byte, the tiny model the loopback server sent.
  EXPECT_EQ(read_file(models / "tiny-chat@F32.gguf"), read_file(tiny_model(TinyModel::chat)));
  EXPECT_EQ(read_file(models / "tiny-embed@F32.gguf"), read_file(tiny_model(TinyModel::embedding)));

  click_when_ready("Start your first chat");
  ASSERT_EQ(wait_for("document.querySelector('[data-root-view]').dataset.rootView === 'main'"), true);
  EXPECT_EQ(wait_for("document.querySelectorAll('[data-conversation-id]').length === 1"), true);
  EXPECT_EQ(invoke_ok("get_settings")["onboarded"], "true");
  // The first chat is the profile's only conversation.
  EXPECT_EQ(invoke_ok("list_conversations").size(), 1u);
}

}  // namespace
}  // namespace orvek::test
