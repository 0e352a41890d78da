// The real program's window on a test profile, driven through WebKitWebDriver, with the page
// helpers the window tests share (needs scripts/run-tests). A suite opens the window once in
// SetUpTestSuite and closes it in TearDownTestSuite.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "support/webdriver_session.hpp"

namespace orvek::test {

class ProgramWindow : public ::testing::Test {
 protected:
  // Starts the program on the profile at `root`, 1200 x 800, onboarded and in English.
  static void open_window(const std::filesystem::path& root) {
    logs_ = std::make_unique<TempDir>();
    root_ = root;
    session_ = std::make_unique<WebDriverSession>(
        program(), std::vector<std::string>{"ORVEK_PROFILE=test", "ORVEK_DATA_DIR=" + root.string()}, logs_->path());
    if (!session_->open()) return;
    // Without a window manager the window's frame clock hardly ticks (animation frames come
    // a few a second) until the window has been configured once.
    session_->post("/window/rect", {{"width", 1200}, {"height", 800}});
    set_setting("onboarded", "true");
    set_setting("language", "en");
  }

  static void close_window() {
    session_.reset();
    logs_.reset();
  }

  void SetUp() override { ASSERT_TRUE(session_->open()) << "no WebDriver session: " << session_->failure(); }

  static std::filesystem::path program() { return std::filesystem::path(ORVEK_BUILD_DIR) / "orvekchat"; }

  static void set_setting(const std::string& key, const std::string& value) {
    session_->invoke("set_setting", {{"key", key}, {"value", value}});
  }

  static nlohmann::json invoke_ok(const std::string& command, const nlohmann::json& arguments = nlohmann::json::object()) {
    const auto answer = session_->invoke(command, arguments);
    EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer;
    return answer.value("ok", nlohmann::json());
  }

  // Reloads the page and waits for the main layout.
  static void reload() {
    session_->post("/refresh", nlohmann::json::object());
    ASSERT_EQ(wait_for("document.querySelector('[data-root-view]')?.dataset.rootView === 'main'"), true);
  }

  static nlohmann::json wait_for(const std::string& expression, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return session_->wait_for(expression, limit);
  }

  static nlohmann::json run(const std::string& script) { return session_->execute(script); }

  static void click_button(const std::string& label, const std::string& scope = "document") {
    ASSERT_TRUE(session_->click_button(label, scope)) << "no button " << label;
  }

  static inline std::unique_ptr<TempDir> logs_;
  static inline std::filesystem::path root_;
  static inline std::unique_ptr<WebDriverSession> session_;
};

}  // namespace orvek::test
