// Updates in the real window (WebKitWebDriver under Xvfb; needs scripts/run-tests): the
// program runs from a temporary install directory with its updater pointed at a loopback
// HTTPS fixture and a key made at test time; the update it installs is a marker program
// that records how the restart started it.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/http_fixture.hpp"
#include "support/minisign_keys.hpp"
#include "support/program_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_profile.hpp"
#include "support/webdriver_session.hpp"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Release notes that the banner must show verbatim.
constexpr const char* kNotes = "إصلاحات وتحسينات في سرعة الردود";

// Parses the marker's key=value lines; lines without '=' are skipped, and a later line overwrites
// an earlier one with the same key.
std::map<std::string, std::string> read_record(const fs::path& file) {
  std::map<std::string, std::string> fields;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

// The process's arguments after its program name, joined by spaces.
std::string arguments_of(pid_t pid) {
  // /proc cmdline is NUL-separated with a trailing NUL; splitting at each NUL turns
  // "prog\0-a\0b\0" into {"prog", "-a", "b"}, and the result is "-a b".
  const std::string cmdline = read_file(fs::path("/proc") / std::to_string(pid) / "cmdline");
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = cmdline.find('\0', from)) != std::string::npos; from = at + 1) {
    parts.push_back(cmdline.substr(from, at - from));
  }
  std::string joined;
  for (std::size_t i = 1; i < parts.size(); ++i) joined += (i > 1 ? " " : "") + parts[i];
  return joined;
}

bool has_staged_files(const fs::path& directory) {
  for (const auto& entry : fs::directory_iterator(directory)) {
    // The staged-file prefix is matched by name here.
    if (entry.path().filename().string().starts_with(".orvekchat.update-")) return true;
  }
  return false;
}

class UpdateInTheWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test program runs from a temporary install directory, with vec0.so copied and the llama
    // directory linked beside it.
    program_ = install_dir_.path() / "orvekchat";
    fs::copy_file(ORVEK_UPDATER_TEST_PROGRAM, program_);
    fs::copy_file(fs::path(ORVEK_BUILD_DIR) / "vec0.so", install_dir_.path() / "vec0.so");
    fs::create_directory_symlink(fs::path(ORVEK_BUILD_DIR) / "llama", install_dir_.path() / "llama");
    // The untouched bytes, compared against after a refusal or a rollback.
    original_ = read_file(program_);
    root_ = marked_test_profile(profile_dir_.path());
    keys_ = make_minisign_keys(keys_dir_.path(), "release");
  }

  void TearDown() override {
    // The session is ended first; then any program still running for the profile from program_ is
    // terminated and must be gone.
    session_.reset();
    // A program that the rollback started again is this test's to end.
    if (auto again = program_for_profile(program_, root_)) {
      ::kill(*again, SIGTERM);
      EXPECT_TRUE(process_gone(*again));
    }
  }

  // Offers 9.9.9 with the marker program as its package, signed for `signed_version`, and
  // opens the window on the main layout.
  void open_window(const std::string& signed_version, const std::vector<std::string>& extra_environment = {}) {
    const fs::path package = keys_dir_.path() / "package";
    // The offered version is always 9.9.9, while `signed_version` may differ, which makes the
    // refusal case.
    fs::copy_file(ORVEK_UPDATE_MARKER, package);
    const std::string minisig = minisign_sign(keys_, package, "timestamp:1\tversion:" + signed_version);
    server_.route("/package", FixtureReply{.body = read_file(package)});
    const nlohmann::ordered_json manifest = {
        {"version", "9.9.9"},
        {"notes", kNotes},
        {"pub_date", "2025-06-01T00:00:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", server_.url("/package")}, {"signature", base64_encode(minisig)}}}}}};
    server_.route("/updates/latest.json", FixtureReply{.body = manifest.dump()});
    const fs::path settings = keys_dir_.path() / "updater.json";
    // Read by updater_test_main through ORVEK_TEST_UPDATER_SETTINGS: the fixture's manifest
    // endpoint, the test public key and the fixture's CA.
    write_file(settings, nlohmann::ordered_json{{"endpoints", {server_.url("/updates/latest.json")}},
                                                {"pubkey", keys_.pubkey_base64()},
                                                {"caFile", server_.ca_file().string()}}
                             .dump());

    std::vector<std::string> environment = {"ORVEK_PROFILE=test", "ORVEK_DATA_DIR=" + root_.string(),
                                            "ORVEK_TEST_UPDATER_SETTINGS=" + settings.string(),
                                            "ORVEK_TEST_MARKER_RECORD=" + record_.string()};
    // Extra variables such as ORVEK_TEST_MARKER_EXIT reach the marker, because the restart starts
    // it with this environment.
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    session_ = std::make_unique<WebDriverSession>(program_, environment, logs_.path());
    ASSERT_TRUE(session_->open()) << session_->failure();
    // Marking onboarding as done and refreshing brings the window to the main layout, where the
    // banner appears.
    const auto onboarded = session_->invoke("set_setting", {{"key", "onboarded"}, {"value", "true"}});
    ASSERT_TRUE(onboarded.contains("ok")) << onboarded;
    session_->post("/refresh", nlohmann::json::object());
    // The running program's pid, used to check that it exits and to compare its arguments with the
    // restarted program's.
    old_pid_ = program_for_profile(program_, root_).value_or(-1);
    ASSERT_GT(old_pid_, 0);
  }

  // The banner's state and text once it shows, waiting for the silent check.
  nlohmann::json banner() {
    // The script yields null until the banner exists; wait_for polls for up to 120s and returns
    // [state, text].
    return session_->wait_for(
        "(b => b ? [b.dataset.updateBanner, b.textContent] : null)(document.querySelector('[data-update-banner]'))",
        120s);
  }

  void press_install() {
    session_->execute("document.querySelector('[data-update-banner] button').click(); return null");
  }

  TempDir install_dir_;
  TempDir profile_dir_;
  TempDir keys_dir_;
  TempDir logs_;
  fs::path program_;
  fs::path root_;
  std::string original_;
  MinisignKeys keys_;
  HttpFixture server_{FixtureTls{}};
  fs::path record_ = keys_dir_.path() / "record.txt";
  std::unique_ptr<WebDriverSession> session_;
  pid_t old_pid_ = -1;
};

TEST_F(UpdateInTheWindow, InstallingRestartsIntoTheUpdateFromTheSamePathWithTheSameArguments) {
  open_window("9.9.9");
  const auto shown = banner();
  ASSERT_TRUE(shown.is_array()) << shown;
  EXPECT_EQ(shown[0], "available");
  EXPECT_NE(shown[1].get<std::string>().find("تتوفر النسخة 9.9.9."), std::string::npos) << shown;
  EXPECT_NE(shown[1].get<std::string>().find(kNotes), std::string::npos) << shown;
  // Captured before installing, so the arguments the restart passes to the marker can be compared
  // with them.
  const std::string arguments = arguments_of(old_pid_);

  press_install();
  ASSERT_TRUE(eventually([&] { return read_record(record_).contains("engines"); })) << "the update never started";
  const auto record = read_record(record_);
  // The marker records /proc/self/exe, a resolved path, so it is compared with the canonical form
  // of program_.
  EXPECT_EQ(record.at("exe"), fs::canonical(program_).string());
  EXPECT_EQ(record.at("args"), arguments);
  EXPECT_EQ(record.at("engines"), "0");  // the old program's engines were stopped first
  EXPECT_TRUE(process_gone(old_pid_));
  EXPECT_EQ(read_file(program_), read_file(ORVEK_UPDATE_MARKER));
  EXPECT_EQ(fs::status(program_).permissions(), fs::status(ORVEK_UPDATER_TEST_PROGRAM).permissions());
  // The marker deletes .orvekchat.previous just as the program does once its window shows, so its
  // absence shows that the hand-over completed.
  EXPECT_FALSE(fs::exists(install_dir_.path() / ".orvekchat.previous"));
  EXPECT_FALSE(has_staged_files(install_dir_.path()));
}

TEST_F(UpdateInTheWindow, APackageSignedForAnotherVersionIsRefusedAndTheProgramStays) {
  open_window("9.9.8");
  const auto shown = banner();
  ASSERT_TRUE(shown.is_array()) << shown;
  press_install();
  // After the refusal the banner goes away; the package was fetched once, and the missing record
  // shows that the marker never ran.
  EXPECT_EQ(session_->wait_for("!document.querySelector('[data-update-banner]')", 120s), true);
  EXPECT_EQ(server_.request_count("/package"), 1u);
  EXPECT_EQ(read_file(program_), original_);
  EXPECT_FALSE(fs::exists(install_dir_.path() / ".orvekchat.previous"));
  EXPECT_FALSE(has_staged_files(install_dir_.path()));
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_NE(read_file(root_ / "logs" / "orvek.log").find("the update signature is not for version 9.9.9"),
            std::string::npos);
}

TEST_F(UpdateInTheWindow, AnUpdateThatEndsBeforeShowingItsWindowIsRolledBack) {
  // With exit code 3 the marker exits before deleting the previous copy, so the old program's
  // bytes must return.
  open_window("9.9.9", {"ORVEK_TEST_MARKER_EXIT=3"});
  ASSERT_TRUE(banner().is_array());
  press_install();
  ASSERT_TRUE(eventually([&] { return read_record(record_).contains("engines"); })) << "the update never started";
  EXPECT_TRUE(eventually([&] { return read_file(program_) == original_; })) << "the old program did not come back";
  // The old program starts again from its own path.
  EXPECT_TRUE(eventually([&] {
    const auto again = program_for_profile(program_, root_);
    return again && *again != old_pid_;
  }));
  EXPECT_TRUE(process_gone(old_pid_));
}

}  // namespace
}  // namespace orvek::test
