// End to end: WebKitWebDriver starts the real orvekchat in a fresh test profile and drives
// window `main` and its page (needs the display of scripts/run-tests).
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver_session.hpp"

namespace orvek::test {
namespace {

// The suite shares one session, one profile directory and one log directory, so each test starts
// from whatever page, size and state the tests before it left behind.
class WindowEndToEnd : public ::testing::Test {
 protected:
  // The directories are made before the session because their paths are handed to the started
  // program, through ORVEK_DATA_DIR and the log location.
  static void SetUpTestSuite() {
    profile_ = std::make_unique<TempDir>();
    logs_ = std::make_unique<TempDir>();
    session_ = std::make_unique<WebDriverSession>(
        std::filesystem::path(ORVEK_BUILD_DIR) / "orvekchat",
        std::vector<std::string>{"ORVEK_PROFILE=test", "ORVEK_DATA_DIR=" + profile_->path().string()}, logs_->path());
  }

  // Released in reverse order: the session, and the program it drives, end before the directories
  // they write into are removed.
  static void TearDownTestSuite() {
    session_.reset();
    logs_.reset();
    profile_.reset();
  }

  // A session that could not be opened stops each test at once, with the session's own failure
  // text.
  void SetUp() override { ASSERT_TRUE(session_->open()) << "no WebDriver session: " << session_->failure(); }

  static inline std::unique_ptr<TempDir> profile_;
  static inline std::unique_ptr<TempDir> logs_;
  static inline std::unique_ptr<WebDriverSession> session_;
};

TEST_F(WindowEndToEnd, WindowOpensCentredAtItsSizeOverTheEmbeddedPage) {
  EXPECT_EQ(session_->get("/url"), "orvek://localhost/index.html");
  EXPECT_EQ(session_->get("/title"), "أورفيك | Orvek");
  const auto rect = session_->get("/window/rect");
  EXPECT_EQ(rect["width"], 1200);
  EXPECT_EQ(rect["height"], 800);
  const auto screen = session_->execute("return [screen.width, screen.height]");
  // Centring, worked for a 1920×1080 screen: x = (1920 − 1200) / 2 = 360 and y = (1080 − 800) / 2
  // = 140, using the same integer division.
  EXPECT_EQ(rect["x"], (screen[0].get<int>() - 1200) / 2);
  EXPECT_EQ(rect["y"], (screen[1].get<int>() - 800) / 2);
  // The page's module script ran, asked the native side for its settings and left the
  // loading view for the next one (what that is depends on the commands it finds).
  const auto view = session_->wait_for(
      "(view => view && view !== 'loading' ? view : null)(document.querySelector('[data-root-view]')?.dataset.rootView)",
      std::chrono::seconds(60));
  // wait_for yields null until the root view is something other than loading, so anything but a
  // string here means the 60 seconds ran out.
  ASSERT_TRUE(view.is_string()) << view;
  EXPECT_NE(view, "loading");
}

TEST_F(WindowEndToEnd, WindowCannotShrinkBelowItsMinimum) {
  const auto before = session_->get("/window/rect");
  // A 400×300 request lies below the minimum; the window is expected to stay at 820×560.
  session_->post("/window/rect", {{"width", 400}, {"height", 300}});
  const auto shrunk = session_->get("/window/rect");
  EXPECT_EQ(shrunk["width"], 820);
  EXPECT_EQ(shrunk["height"], 560);
  // The size from before is put back because later tests share this same window.
  session_->post("/window/rect", {{"width", before["width"]}, {"height", before["height"]}});
}

TEST_F(WindowEndToEnd, BridgeMarksThePageAndAnswersCommands) {
  EXPECT_EQ(session_->execute("return window.__ORVEK_SHELL__"), true);
  EXPECT_EQ(session_->invoke("plugin:app|version", nlohmann::json::object()), (nlohmann::json{{"ok", "0.1.1"}}));
  // Three refusals, each reported as an `err` answer: an unknown command, a command this window
  // lacks permission for, and a URL outside the opener scope.
  EXPECT_EQ(session_->invoke("no_such_command", nlohmann::json::object()), (nlohmann::json{{"err", "command no_such_command not found"}}));
  EXPECT_EQ(session_->invoke("plugin:process|exit", {{"code", 0}}),
            (nlohmann::json{{"err", "command plugin:process|exit is not allowed for window main"}}));
  EXPECT_EQ(session_->invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
            (nlohmann::json{{"err", "url file:///etc/passwd is not allowed by the opener scope"}}));
  // Refused before any request: no update server is asked from here.
  const auto updater = session_->invoke("plugin:updater|install", {{"rid", 4000}});
  // The updater's error is an object, so only its `code` member is compared.
  EXPECT_EQ(updater["err"]["code"], "error");
  // The id is unregistered straight away, so the check leaves no callback registered on the shared
  // page.
  const auto registered = session_->execute(
      "const id = window.__ORVEK__.registerCallback(() => {}); window.__ORVEK__.unregisterCallback(id);"
      "return typeof id");
  EXPECT_EQ(registered, "number");
}

// Malformed calls are refused and the program goes on: an option of the wrong kind, and
// arguments nested so deep that merely copying them would overflow the stack.
TEST_F(WindowEndToEnd, MalformedBridgeCallsAreRefusedAndTheProgramGoesOn) {
  // A number where a boolean is required is refused with the argument name and the command in the
  // message.
  EXPECT_EQ(session_->invoke("plugin:dialog|open", {{"options", {{"directory", 1}}}}),
            (nlohmann::json{{"err", "invalid args `options` for command `plugin:dialog|open`: "
                                    "directory must be a boolean"}}));
  // The script bypasses invoke and posts raw text to the message handler, nesting 200000 brackets;
  // `done`, the async script's last argument, receives the parsed reply or the rejection text.
  const std::string deep =
      "const done = arguments[arguments.length - 1]; const depth = 200000;"
      "const text = '{\"cmd\":\"plugin:dialog|open\",\"args\":{\"options\":' + '['.repeat(depth) +"
      "  ']'.repeat(depth) + '}}';"
      "window.webkit.messageHandlers.orvek.postMessage(text).then(t => done(JSON.parse(t)), e => done(String(e)));";
  // Raw bridge replies have the shape {ok:false, error}, unlike invoke's {err}.
  EXPECT_EQ(session_->execute_async(deep), (nlohmann::json{{"ok", false}, {"error", "malformed bridge message"}}));
  // A key given twice, at any level of the message.
  EXPECT_EQ(session_->post_bridge_text(R"({"cmd":"plugin:app|version","args":{"x":[{"k":1,"k":2}]}})"),
            (nlohmann::json{{"ok", false},
                            {"error", "invalid args `x` for command `plugin:app|version`: duplicate field `k`"}}));
  // A key repeated at the top level makes the whole message malformed, whereas the nested repeat
  // above is reported as invalid args of `x`.
  EXPECT_EQ(session_->post_bridge_text(R"({"cmd":"plugin:app|version","cmd":"plugin:app|version"})"),
            (nlohmann::json{{"ok", false}, {"error", "malformed bridge message: duplicate field `cmd`"}}));
  // The same command still answers normally, which shows the program survived the malformed calls.
  EXPECT_EQ(session_->invoke("plugin:app|version", nlohmann::json::object()), (nlohmann::json{{"ok", "0.1.1"}}));
}

// A mail link too long for the mail program's command line is refused before any launch,
// and the log says why without quoting it.
TEST_F(WindowEndToEnd, AnOverlongMailLinkIsRefusedWithALogLine) {
  const std::string url = "mailto:a@b.example?body=" + std::string(200 * 1024, 'x');
  const std::string refusal = "a mail link of 204824 bytes is longer than the 8192 bytes the opener hands on";
  EXPECT_EQ(session_->invoke("plugin:opener|open_url", {{"url", url}}), (nlohmann::json{{"err", refusal}}));
  // The program writes its log inside the test profile's data directory.
  const auto log = profile_->path() / "logs" / "orvek.log";
  const std::string line = "link to mailto: not opened: " + refusal;
  // The log line may appear after the answer, so it is polled; on failure the first 4000
  // characters are printed.
  EXPECT_TRUE(eventually([&] { return read_file(log).find(line) != std::string::npos; }))
      << read_file(log).substr(0, 4000);
}

TEST_F(WindowEndToEnd, PageCannotLeaveItsOriginOrOpenWindows) {
  // The script returns before the navigation is acted on; the refusal is visible only in the log.
  session_->execute("location.href = 'https://example.org/'; return null");
  const auto log = profile_->path() / "logs" / "orvek.log";
  EXPECT_TRUE(eventually([&] { return read_file(log).find("navigation refused: https://example.org") != std::string::npos; }))
      << read_file(log);
  EXPECT_EQ(session_->get("/url"), "orvek://localhost/index.html");
  // A refused window.open returns null to the page.
  EXPECT_EQ(session_->execute("return window.open('https://example.org/') === null"), true);
  // One handle means no second window was created.
  EXPECT_EQ(session_->get("/window/handles").size(), 1u);
}

TEST_F(WindowEndToEnd, PolicyBlocksOutsideResourcesOnEveryPageIncludingTheFallback) {
  // The script finishes with the directive of the first CSP violation, caused by an image from a
  // loopback address; `once` removes the listener afterwards.
  const std::string script =
      "const done = arguments[arguments.length - 1];"
      "document.addEventListener('securitypolicyviolation', e => done(e.effectiveDirective), {once: true});"
      "const img = new Image(); img.src = 'http://127.0.0.1:9/x.png'; document.body.append(img);";
  // One page other than index.html and index.html itself, so the policy is checked on both.
  for (const char* page : {"orvek://localhost/settings/privacy", "orvek://localhost/index.html"}) {
    session_->post("/url", {{"url", page}});
    EXPECT_EQ(session_->get("/url"), page);
    // The bridge marker must be present after each WebDriver navigation.
    EXPECT_EQ(session_->execute("return window.__ORVEK_SHELL__"), true) << page;
    const auto directive = session_->execute_async(script);
    EXPECT_EQ(directive, "img-src") << page;
  }
}

}  // namespace
}  // namespace orvek::test
