// Backup and restore through the real program in fresh test profiles: the whole round trip
// in the window, and a restore cut off between its renames, mended at the next start. Needs
// scripts/run-tests (WebKitWebDriver under Xvfb, the real keyring).
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/privacy/local_data.hpp"
#include "support/files.hpp"
#include "support/program_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_profile.hpp"
#include "support/webdriver_session.hpp"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kProgram = fs::path(ORVEK_BUILD_DIR) / "orvekchat";
const nlohmann::json kDone = {{"ok", nullptr}};

std::vector<std::string> profile_environment(const fs::path& root) {
  return {"ORVEK_PROFILE=test", "ORVEK_DATA_DIR=" + root.string()};
}

nlohmann::json theme_of(WebDriverSession& session) {
  const auto settings = session.invoke("get_settings");
  return settings.contains("ok") ? settings["ok"]["theme"] : settings;
}

TEST(RestoreInTheWindow, ABackupBringsTheSettingBackAfterEverythingWasDeleted) {
  TempDir dir;
  TempDir logs;
  const fs::path root = marked_test_profile(dir.path());
  const fs::path archive = dir.path() / "saved.orvekbackup";
  const std::string passphrase = "كلمة سر طويلة 42";

  WebDriverSession session(kProgram, profile_environment(root), logs.path());
  ASSERT_TRUE(session.open()) << session.failure();

  ASSERT_EQ(session.invoke("set_setting", {{"key", "theme"}, {"value", "dark"}}), kDone);
  const auto created =
      session.invoke("create_local_backup", {{"path", archive.string()}, {"passphrase", passphrase}});
  ASSERT_TRUE(created.contains("ok")) << created;
  ASSERT_TRUE(fs::is_regular_file(archive));

  // Changed after the backup, so only the restore can bring "dark" back.
  ASSERT_EQ(session.invoke("set_setting", {{"key", "theme"}, {"value", "light"}}), kDone);
  const auto deleted = session.invoke(
      "delete_local_user_data", {{"confirmation", std::string(commands::kDeleteConfirmationToken)}});
  ASSERT_TRUE(deleted.contains("ok")) << deleted;

  const auto restored = session.invoke(
      "restore_local_backup", {{"path", archive.string()}, {"passphrase", passphrase}, {"confirmReplace", true}});
  ASSERT_TRUE(restored.contains("ok")) << restored;
  EXPECT_EQ(theme_of(session), "dark");

  // The replaced database stays under the kept name; no sealed copy is left behind.
  EXPECT_TRUE(fs::is_regular_file(root / "orvekchat.db.before-restore"));
  EXPECT_FALSE(fs::exists(root / "orvekchat.db.restore"));
}

// Sets "dark" in a new program on the profile, kills the program and moves its database
// files aside as the swap does before it writes the restored database.
void leave_database_moved_aside(const fs::path& root, const fs::path& logs) {
  {
    WebDriverSession session(kProgram, profile_environment(root), logs);
    ASSERT_TRUE(session.open()) << session.failure();
    ASSERT_EQ(session.invoke("set_setting", {{"key", "theme"}, {"value", "dark"}}), kDone);
    // Killed, not closed: the change may still sit in the write-ahead log beside the file.
    const auto pid = program_for_profile(kProgram, root);
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    ASSERT_TRUE(process_gone(*pid));
  }
  ASSERT_TRUE(fs::is_regular_file(root / "orvekchat.db"));
  fs::rename(root / "orvekchat.db", root / "orvekchat.db.before-restore");
  for (const char* suffix : {"-wal", "-shm"}) {
    const fs::path side = root / (std::string("orvekchat.db") + suffix);
    if (fs::exists(side)) fs::rename(side, root / (std::string("orvekchat.db.before-restore") + suffix));
  }
}

TEST(RestoreCutOffBetweenItsRenames, TheNextStartPutsTheDatabaseBackUnderItsName) {
  TempDir dir;
  TempDir logs;
  const fs::path root = marked_test_profile(dir.path());
  // Died once the database and its side files were moved aside, before the restored file
  // took the name.
  ASSERT_NO_FATAL_FAILURE(leave_database_moved_aside(root, logs.path()));

  WebDriverSession session(kProgram, profile_environment(root), logs.path());
  ASSERT_TRUE(session.open()) << session.failure();
  EXPECT_EQ(theme_of(session), "dark");
  EXPECT_TRUE(fs::is_regular_file(root / "orvekchat.db"));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_FALSE(fs::exists(root / (std::string("orvekchat.db.before-restore") + suffix))) << suffix;
  }
}

// Names in the profile root that begin with "orvekchat.db.restore".
std::vector<std::string> sealed_copy_leftovers(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("orvekchat.db.restore")) names.push_back(name);
  }
  return names;
}

TEST(RestoreCutOffWhileSealing, TheNextStartLeavesNoSealedCopyNorItsSideFiles) {
  TempDir dir;
  TempDir logs;
  const fs::path root = marked_test_profile(dir.path());
  ASSERT_NO_FATAL_FAILURE(leave_database_moved_aside(root, logs.path()));
  // Died while SQLite wrote the sealed copy beside the database, with its journal, or with
  // the write-ahead files of the check that follows.
  for (const char* name : {"orvekchat.db.restore", "orvekchat.db.restore-journal", "orvekchat.db.restore-wal",
                           "orvekchat.db.restore-shm"}) {
    write_file(root / name, "sealed pages");
  }

  WebDriverSession session(kProgram, profile_environment(root), logs.path());
  ASSERT_TRUE(session.open()) << session.failure();
  EXPECT_EQ(theme_of(session), "dark");
  EXPECT_EQ(sealed_copy_leftovers(root), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvek::test
