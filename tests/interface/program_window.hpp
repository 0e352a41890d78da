// The real program's window on a fresh test profile, driven through WebKitWebDriver, with the
// page helpers the window tests share (needs scripts/run-tests). A suite opens the window once
// in SetUpTestSuite and closes it in TearDownTestSuite.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "support/test_profile.hpp"
#include "support/webdriver_session.hpp"

namespace orvek::test {

class ProgramWindow : public ::testing::Test {
 protected:
  using Seconds = std::chrono::seconds;
  // What the program finds in the profile: "as_left" is a first start; "onboarded_in_english"
  // sets those two settings once the page is there.
  enum class Start { as_left, onboarded_in_english };

  // Starts the program (`binary`, the built one by default), 1200 x 800, on a new test profile
  // at root_ inside dir_; `prepare` may fill the profile first.
  static void open_window(const std::function<void(const std::filesystem::path&)>& prepare = {},
                          Start start = Start::onboarded_in_english, const std::filesystem::path& binary = program()) {
    dir_ = std::make_unique<TempDir>();
    logs_ = std::make_unique<TempDir>();
    root_ = marked_test_profile(dir_->path());
    if (prepare) prepare(root_);
    session_ = std::make_unique<WebDriverSession>(
        binary, std::vector<std::string>{"ORVEK_PROFILE=test", "ORVEK_DATA_DIR=" + root_.string()}, logs_->path());
    if (!session_->open()) return;
    // Without a window manager the window's frame clock hardly ticks (animation frames come
    // a few a second) until the window has been configured once.
    session_->post("/window/rect", {{"width", 1200}, {"height", 800}});
    if (start == Start::onboarded_in_english) {
      set_setting("onboarded", "true");
      set_setting("language", "en");
    }
  }

  static void close_window() {
    session_.reset();
    logs_.reset();
    dir_.reset();
  }

  void SetUp() override { ASSERT_TRUE(session_->open()) << "no WebDriver session: " << session_->failure(); }

  static std::filesystem::path program() { return std::filesystem::path(ORVEK_BUILD_DIR) / "orvekchat"; }

  static void set_setting(const std::string& key, const std::string& value) {
    const auto answer = session_->invoke("set_setting", {{"key", key}, {"value", value}});
    EXPECT_TRUE(answer.contains("ok")) << key << ": " << answer;
  }

  static nlohmann::json invoke_ok(const std::string& command, const nlohmann::json& arguments = nlohmann::json::object()) {
    const auto answer = session_->invoke(command, arguments);
    EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer;
    return answer.value("ok", nlohmann::json());
  }

  // Reloads the page and waits for the root view `view` ("main", "onboarding").
  static void reload(const std::string& view = "main") {
    session_->post("/refresh", nlohmann::json::object());
    ASSERT_EQ(wait_for("document.querySelector('[data-root-view]')?.dataset.rootView === '" + view + "'"), true)
        << "failure: " << run("return document.querySelector('[role=alert]')?.textContent ?? null");
  }

  static nlohmann::json wait_for(const std::string& expression, Seconds limit = Seconds(30)) {
    return session_->wait_for(expression, limit);
  }

  static nlohmann::json run(const std::string& script) { return session_->execute(script); }

  // Two round trips through the bridge. Inline commands are answered in the order they
  // come, so by the second answer whatever the page called on receiving an earlier answer
  // (a dialog's, say) has run: a test can then check that it had no effect.
  static void settle_bridge() {
    invoke_ok("get_settings");
    invoke_ok("get_settings");
  }

  // Clicks the button with the accessible name `label` inside the element of `scope`.
  static void click_button(const std::string& label, const std::string& scope = "document") {
    ASSERT_TRUE(session_->click_button(label, scope)) << "no button " << label;
  }

  // Waits until a button named `label` is there and enabled, then clicks it.
  static void click_when_ready(const std::string& label, Seconds limit = Seconds(30)) {
    const std::string find = "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === " +
                             nlohmann::json(label).dump() + " && !b.disabled)";
    ASSERT_EQ(wait_for(find + " !== undefined", limit), true) << "no enabled button " << label;
    click_button(label);
  }

  // Chooses `value` in the select matching `selector` as a user would.
  static void choose(const std::string& selector, const std::string& value) {
    session_->post("/execute/sync",
                   {{"script",
                     "const select = document.querySelector(arguments[0]); select.focus(); select.value = arguments[1];"
                     "select.dispatchEvent(new Event('change', { bubbles: true })); return null;"},
                    {"args", {selector, value}}});
  }

  // Types `text` into the element matching `selector`, replacing what it held.
  static void type_into(const std::string& selector, const std::string& text) {
    const auto element = session_->find_element(selector);
    ASSERT_FALSE(element.empty()) << "no element " << selector;
    session_->post("/element/" + element + "/clear", nlohmann::json::object());
    session_->send_keys(element, text);
  }

  // From now until the next page load, every text the toast shows is kept in order.
  static void record_toasts() {
    run("window.__toasts = []; const pill = document.querySelector('[data-toast]');"
        "new MutationObserver(() => { const text = pill.textContent;"
        "  if (text && window.__toasts.at(-1) !== text) window.__toasts.push(text); })"
        "  .observe(pill, { subtree: true, childList: true, characterData: true });"
        "return null;");
  }

  // The texts recorded since record_toasts.
  static nlohmann::json toasts() { return run("return window.__toasts ?? null"); }

  // Waits for the toast to show `text` (recorded, or showing now); false when it never did.
  static bool toast_reads(const std::string& text, Seconds limit = Seconds(30)) {
    const std::string quoted = nlohmann::json(text).dump();
    return wait_for("(window.__toasts ?? []).includes(" + quoted + ") || "
                    "document.querySelector('[data-toast]')?.textContent === " + quoted,
                    limit) == true;
  }

  static inline std::unique_ptr<TempDir> dir_;
  static inline std::unique_ptr<TempDir> logs_;
  static inline std::filesystem::path root_;
  static inline std::unique_ptr<WebDriverSession> session_;
};

}  // namespace orvek::test
