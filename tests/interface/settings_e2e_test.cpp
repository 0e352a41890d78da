// End to end: the settings screen in the real window on a fresh test profile: the pickers,
// deleting all chats, and a backup written and restored through the native file choosers
// (answered with xdotool under the ctest resource lock "native_dialog").
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interface/program_window.hpp"
#include "support/files.hpp"
#include "support/native_dialog.hpp"
#include "support/program_process.hpp"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;

// Every test of a suite shares the one window and profile opened in SetUpTestSuite, so whatever a
// test leaves behind (a theme, conversations, the language) is what the next test finds.
class SettingsWindow : public ProgramWindow {
 protected:
  // Uses open_window's defaults: the built program, an untouched profile, and the onboarded
  // English start.
  static void SetUpTestSuite() { open_window(); }
  static void TearDownTestSuite() { close_window(); }

  // The main layout in `language` on the settings screen.
  static void open_settings(const std::string& language) {
    // The language is stored through the bridge first, so the reload below comes up in it. The nav
    // button's label is then chosen to match that language.
    set_setting("language", language);
    reload();
    click_button(language == "en" ? "Settings" : "الإعدادات", "document.querySelector('nav')");
    ASSERT_EQ(wait_for("document.querySelector('[data-settings-page]') !== null"), true);
    // This has to come after the reload, because the toast recorder only lasts until the next page
    // load.
    record_toasts();
  }

  // Creates the conversation through the bridge, with a null assistant, then renames it. Callers
  // do this before open_settings, so that its reload brings the new titles into the sidebar.
  static std::string new_conversation(const std::string& title) {
    // If the bridge answers without "ok", invoke_ok returns null and converting its "id" to a
    // string throws, which ends the test.
    const std::string id = invoke_ok("create_conversation", {{"assistantId", nullptr}})["id"];
    invoke_ok("rename_conversation", {{"id", id}, {"title", title}});
    return id;
  }

  // Titles come back in the sidebar's document order.
  static nlohmann::json sidebar_titles() {
    return run("return [...document.querySelectorAll('[data-conversation-id] [data-title]')].map(t => t.textContent)");
  }
};

class SettingsEndToEnd : public SettingsWindow {};
// Kept as a separate suite so that its window opens only after the dialog display has been set up.
class BackupDialogEndToEnd : public SettingsWindow {
 protected:
  static void SetUpTestSuite() {
    // Runs before the base opens the window, so it is already in place when the program starts.
    use_dialog_display();
    SettingsWindow::SetUpTestSuite();
  }
};

// Starts in Arabic with the light theme, so that each picker's change can be seen on the page.
TEST_F(SettingsEndToEnd, ThePickersApplyAtOnceAndAreStored) {
  set_setting("theme", "light");
  open_settings("ar");
  EXPECT_EQ(run("return document.querySelector('h1').textContent"), "الإعدادات");

  choose("select[data-setting=language]", "en");
  ASSERT_EQ(wait_for("document.documentElement.lang === 'en'"), true);
  EXPECT_EQ(run("return [document.documentElement.dir, document.querySelector('h1').textContent]"),
            (nlohmann::json{"ltr", "Settings"}));
  EXPECT_TRUE(toast_reads("Saved."));
  // Focus stays on the language select even after the whole interface has switched language.
  EXPECT_EQ(run("return document.activeElement.dataset.setting"), "language");

  choose("select[data-setting=theme]", "dark");
  ASSERT_EQ(wait_for("document.documentElement.classList.contains('dark')"), true);
  // The computed colour shows that the dark styles really apply, not just that the class was
  // added.
  EXPECT_EQ(run("return getComputedStyle(document.body).backgroundColor"), "rgb(6, 42, 51)");

  const nlohmann::json performance = {{"contextSize", "8192"}, {"threads", "2"}, {"ragTopK", "6"}};
  for (const auto& [setting, value] : performance.items()) choose("select[data-setting=" + setting + "]", value);
  EXPECT_EQ(wait_for("document.querySelector('[data-memory-line]') !== null"), true);

  // Reading the settings back through the bridge proves they were stored, not only applied to the
  // page.
  const auto stored = invoke_ok("get_settings");
  EXPECT_EQ(stored["language"], "en");
  EXPECT_EQ(stored["theme"], "dark");
  for (const auto& [setting, value] : performance.items()) EXPECT_EQ(stored[setting], value) << setting;
  // A new page shows what was stored.
  open_settings("en");
  // After the reload, each select shows the stored value again.
  for (const auto& [setting, value] : performance.items()) {
    EXPECT_EQ(run("return document.querySelector('select[data-setting=" + setting + "]').value"), value) << setting;
  }
  EXPECT_EQ(run("return document.querySelector('[data-contact]').textContent"), "support@orvekchat.app");
  // Puts the theme back to light for the later tests that share this profile.
  set_setting("theme", "light");
}

TEST_F(SettingsEndToEnd, DeletingNeedsTheWordOfTheInterfaceLanguageThenEmptiesTheSidebar) {
  new_conversation("First");
  new_conversation("Second");
  open_settings("en");
  ASSERT_EQ(wait_for("document.querySelectorAll('[data-conversation-id]').length === 2"), true);
  // Picks the confirmation field out of the privacy panel, which also holds the backup password
  // and a checkbox.
  const std::string field = "[data-privacy-panel] input:not([type=password]):not([type=checkbox])";

  // The Arabic word is refused while the interface is in English.
  type_into(field, "حذف");
  click_button("Delete chats and imported copies");
  EXPECT_TRUE(toast_reads("Nothing was deleted."));
  // The store still holds both chats, so the refusal deleted nothing.
  EXPECT_EQ(invoke_ok("list_conversations").size(), 2u);

  type_into(field, "DELETE");
  click_button("Delete chats and imported copies");
  EXPECT_TRUE(toast_reads("Chats and imported copies were removed from this profile."));
  ASSERT_EQ(wait_for("document.querySelectorAll('[data-conversation-id]').length === 0"), true);
  EXPECT_EQ(run("return document.querySelector('aside').textContent.includes('No chats')"), true)
      << run("return document.querySelector('aside').textContent");
  EXPECT_EQ(invoke_ok("list_conversations").size(), 0u);
}

TEST_F(BackupDialogEndToEnd, ABackupThroughTheSaveDialogRestoresThroughTheOpenDialog) {
  new_conversation("Before the backup");
  open_settings("en");
  ASSERT_EQ(wait_for("document.querySelector('[data-privacy-status]')?.textContent.includes('No backup has been created')"),
            true);
  // The process running this profile; the dialog helpers use it to find its windows.
  const auto pid = program_for_profile(program(), root_);
  ASSERT_TRUE(pid.has_value());
  TempDir outside;
  // The archive goes to a fresh directory outside the profile, so the dialog has to be pointed
  // somewhere else.
  const fs::path archive = outside.path() / "saved" / "chats.obak";
  fs::create_directories(archive.parent_path());

  type_into("input[type=password]", "correct horse");
  // Visible windows are listed before the click, so that answer_file_dialog can tell which window
  // is the new dialog.
  auto before = visible_windows(*pid, logs_->path());
  click_button("Create backup");
  ASSERT_TRUE(answer_file_dialog(*pid, before, archive, logs_->path()));
  ASSERT_TRUE(toast_reads("The encrypted backup was created.", Seconds(60))) << toasts();
  ASSERT_TRUE(fs::is_regular_file(archive));
  // The title's text must not appear anywhere in the archive's bytes.
  EXPECT_EQ(read_file(archive).find("Before the backup"), std::string::npos) << "the backup holds the chats in the clear";
  EXPECT_EQ(run("return document.querySelector('input[type=password]').value"), "");
  EXPECT_EQ(wait_for("document.querySelector('[data-privacy-status]').textContent.includes('Last backup: ')"), true);

  // A second chat makes the current state differ from the backup, so a restore has a visible
  // effect.
  new_conversation("After the backup");
  open_settings("en");
  ASSERT_EQ(wait_for("document.querySelectorAll('[data-conversation-id]').length === 2"), true);

  // A wrong password: refused by its text, nothing replaced.
  type_into("input[type=password]", "wrong horse");
  // The checkbox is ticked by script here. The final check shows it is unticked again after a
  // successful restore.
  run("document.querySelector('[data-privacy-panel] input[type=checkbox]').click(); return null");
  before = visible_windows(*pid, logs_->path());
  // The label ends in an ellipsis character, and it must match exactly.
  click_button("Restore from a backup…");
  ASSERT_TRUE(answer_file_dialog(*pid, before, archive, logs_->path()));
  ASSERT_TRUE(toast_reads("That password did not open the backup. Your conversations were left as they are.", Seconds(60)))
      << toasts();
  EXPECT_EQ(invoke_ok("list_conversations").size(), 2u);

  type_into("input[type=password]", "correct horse");
  before = visible_windows(*pid, logs_->path());
  click_button("Restore from a backup…");
  ASSERT_TRUE(answer_file_dialog(*pid, before, archive, logs_->path()));
  ASSERT_TRUE(toast_reads("Restore finished. The previous copy was kept beside it.", Seconds(60))) << toasts();
  // Only the backed-up conversation remains.
  ASSERT_EQ(wait_for("document.querySelectorAll('[data-conversation-id]').length === 1"), true);
  EXPECT_EQ(sidebar_titles(), nlohmann::json{"Before the backup"});
  EXPECT_EQ(run("return document.querySelector('[data-privacy-panel] input[type=checkbox]').checked"), false);
}

}  // namespace
}  // namespace orvek::test
