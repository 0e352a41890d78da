// The whole native start of the real program in fresh test profiles: through
// WebKitWebDriver in the window (Xvfb, the real keyring), and directly for starts that must
// fail or run without an engine. Needs scripts/run-tests.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_profile.hpp"
#include "support/text_lines.hpp"
#include "support/webdriver_session.hpp"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;

// The built executable, found through ORVEK_BUILD_DIR, which the build passes in.
const fs::path kProgram = fs::path(ORVEK_BUILD_DIR) / "orvekchat";

// The values get_settings must answer in a profile nobody has changed. Every key listed here is
// compared.
const nlohmann::json kDefaultSettings = {
    {"language", "ar"},   {"theme", "system"},   {"activeModel", ""}, {"embeddingModel", ""}, {"contextSize", "4096"},
    {"threads", "0"},     {"catalogUrl", ""},     {"onboarded", "false"}, {"ragTopK", "4"}};

// One program and one WebDriver session serve the whole suite: they are made once in
// SetUpTestSuite. State a test leaves behind, such as a changed setting, is therefore seen by the
// tests that run after it.
class FreshProfileInTheWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    profile_ = std::make_unique<TempDir>();
    logs_ = std::make_unique<TempDir>();
    session_ = std::make_unique<WebDriverSession>(
        kProgram, std::vector<std::string>{"ORVEK_PROFILE=test", "ORVEK_DATA_DIR=" + profile_->path().string()},
        logs_->path());
  }
  static void TearDownTestSuite() {
    // The session is torn down first, while the profile and log directories it uses still exist.
    session_.reset();
    logs_.reset();
    profile_.reset();
  }
  // Each test first asserts that the session is open, and reports the session's failure text if it
  // is not.
  void SetUp() override { ASSERT_TRUE(session_->open()) << "no WebDriver session: " << session_->failure(); }

  static const fs::path& root() { return profile_->path(); }

  static inline std::unique_ptr<TempDir> profile_;
  static inline std::unique_ptr<TempDir> logs_;
  static inline std::unique_ptr<WebDriverSession> session_;
};

// Reads what setup left on disk: the directories, the profile marker, the key file, and a database
// whose first 16 bytes are not the plain SQLite header, which is how the test tells it is
// encrypted.
TEST_F(FreshProfileInTheWindow, SetupLaidOutTheProfileBeforeThePageLoaded) {
  for (const char* name : {"config", "caches", "logs", "local", "documents", "models", "engine"}) {
    EXPECT_TRUE(fs::is_directory(root() / name)) << name;
  }
  EXPECT_EQ(read_file(root() / "profile.json"), "{\"profile\":\"test\"}\n");
  EXPECT_TRUE(fs::is_regular_file(root() / "config" / "db-key.dpapi"));
  const std::string database = read_file(root() / "orvekchat.db");
  ASSERT_GE(database.size(), 16u);
  // The explicit length of 16 keeps the trailing NUL of the header, which would otherwise end the
  // literal at 15 characters.
  EXPECT_NE(database.substr(0, 16), std::string("SQLite format 3\0", 16));

  const std::string diagnostic = read_file(root() / "logs" / "diagnostic.txt");
  const auto lines = lines_of(diagnostic);
  // Exactly twelve lines are expected; only those at indexes 0, 1 and 6 to 11 are checked here.
  ASSERT_EQ(lines.size(), 12u) << diagnostic;
  EXPECT_EQ(lines[0], "version=0.1.1");
  EXPECT_EQ(lines[1], "platform=linux x86_64");
  EXPECT_TRUE(lines[6] == "preferred_engine=cpu" || lines[6] == "preferred_engine=vulkan") << lines[6];
  EXPECT_EQ(lines[7], "engine_present=true");  // the build's llama/llama-server beside the executable
  EXPECT_EQ(lines[8], "models_visible=0");
  EXPECT_EQ(lines[9], "database_encrypted=true");
  EXPECT_EQ(lines[10], "profile=test");
  EXPECT_EQ(lines[11], "key_store=unavailable");
}

// invoke answers an object holding ok on success. set_setting answers ok null, the stored value
// shows up in the next get_settings, and the other keys keep their defaults.
TEST_F(FreshProfileInTheWindow, SettingsAnswerDefaultsThenTheStoredChange) {
  const auto before = session_->invoke("get_settings");
  ASSERT_TRUE(before.contains("ok")) << before;
  for (const auto& [key, value] : kDefaultSettings.items()) EXPECT_EQ(before["ok"][key], value) << key;

  EXPECT_EQ(session_->invoke("set_setting", {{"key", "theme"}, {"value", "dark"}}), (nlohmann::json{{"ok", nullptr}}));
  const auto after = session_->invoke("get_settings");
  EXPECT_EQ(after["ok"]["theme"], "dark") << after;
  EXPECT_EQ(after["ok"]["language"], "ar");
}

// Unknown ids are not errors: an empty list for messages, ok null for a delete, and false for a
// download that is not running.
TEST_F(FreshProfileInTheWindow, MessagesOfAnUnknownConversationAreEmpty) {
  EXPECT_EQ(session_->invoke("get_messages", {{"conversationId", "no-such-conversation"}}),
            (nlohmann::json{{"ok", nlohmann::json::array()}}));
  EXPECT_EQ(session_->invoke("delete_message", {{"id", "no-such-message"}}), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(session_->invoke("cancel_download", {{"key", "none@Q4_K_M"}}), (nlohmann::json{{"ok", false}}));
}

TEST_F(FreshProfileInTheWindow, ArgumentsOfTheWrongKindAreRefusedByTheShell) {
  // The theme is read first rather than assumed, because the shared session may already hold the
  // dark theme set by the settings test.
  const auto before = session_->invoke("get_settings")["ok"]["theme"];
  // A number where the shell expects a string must give an err text and change nothing.
  const auto refused = session_->invoke("set_setting", {{"key", "theme"}, {"value", 3}});
  EXPECT_TRUE(refused["err"].is_string()) << refused;
  EXPECT_EQ(session_->invoke("get_settings")["ok"]["theme"], before);
}

// Starts from the current environment with the four listed ORVEK_ variables removed, so none of
// them can steer the child elsewhere, then points the child at the test profile.
std::vector<std::string> profile_environment(const fs::path& root) {
  auto env = environment_without({"ORVEK_PROFILE", "ORVEK_DATA_DIR", "ORVEK_MODELS_READ_DIR", "ORVEK_AUTOMATION"});
  env.push_back("ORVEK_PROFILE=test");
  env.push_back("ORVEK_DATA_DIR=" + root.string());
  return env;
}

// Ten junk bytes stand for an existing database with no key file. The program must exit with 101
// and print the setup error. It must also leave the file byte for byte, create no key and write no
// diagnostic.
TEST(StartupFailure, JunkDatabaseWithoutKeyFileExitsWith101AndTheMessage) {
  TempDir dir;
  const fs::path root = marked_test_profile(dir.path());
  std::ofstream(root / "orvekchat.db", std::ios::binary) << "0123456789";
  const fs::path log = dir.path() / "orvekchat.log";
  // The child's output goes to log, which is read back once the child has exited.
  ChildProcess program({kProgram.string()}, profile_environment(root), log);
  EXPECT_EQ(program.wait(), 101);
  const std::string output = read_file(log);
  EXPECT_NE(output.find("Failed to setup app: error encountered during setup hook: the encryption key is missing, so "
                        "the existing database was not opened or replaced\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(read_file(root / "orvekchat.db"), "0123456789");
  EXPECT_FALSE(fs::exists(root / "config" / "db-key.dpapi"));
  EXPECT_FALSE(fs::exists(root / "logs" / "diagnostic.txt"));  // setup stopped at the database
}

// The executable alone in a directory (the database extension beside it, no engine): the
// start goes on without an engine and says so in the diagnostic.
TEST(StartupWithoutEngine, StartsAndReportsNoEngine) {
  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  // Copying only the executable and vec0.so leaves the engine files out of bin.
  fs::copy_file(kProgram, bin / "orvekchat");
  fs::copy_file(fs::path(ORVEK_BUILD_DIR) / "vec0.so", bin / "vec0.so");
  const fs::path root = marked_test_profile(dir.path());
  WebDriverSession session(bin / "orvekchat",
                           {"ORVEK_PROFILE=test", "ORVEK_DATA_DIR=" + root.string()}, dir.path());
  ASSERT_TRUE(session.open()) << session.failure();
  const auto lines = lines_of(read_file(root / "logs" / "diagnostic.txt"));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[7], "engine_present=false");

  nlohmann::json status;
  // Polls every 100 ms for up to two minutes. The loop also ends on a reply without ok, so the
  // assertion below reports that reply instead of timing out.
  eventually(
      [&] {
        status = session.invoke("get_engine_status");
        return !status.contains("ok") || status["ok"]["ready"] == true;
      },
      std::chrono::minutes(2), std::chrono::milliseconds(100));
  ASSERT_TRUE(status.contains("ok")) << status;
  // Ready with no engine means available is false and binary is null.
  EXPECT_EQ(status["ok"]["available"], false);
  EXPECT_TRUE(status["ok"]["binary"].is_null());
  EXPECT_EQ(status["ok"]["ready"], true);
}

}  // namespace
}  // namespace orvek::test
