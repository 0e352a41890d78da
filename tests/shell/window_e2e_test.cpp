// End to end: WebKitWebDriver starts the real orvekchat in a fresh test profile and drives
// window `main` and its page (needs the display of scripts/run-tests).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace orvek::test {
namespace {

int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// The driver from the Debian package webkit2gtk-driver, found on PATH.
std::string driver_program() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "WebKitWebDriver";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return "/usr/bin/WebKitWebDriver";
}

class WindowEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    profile_ = std::make_unique<TempDir>();
    logs_ = std::make_unique<TempDir>();
    port_ = free_loopback_port();
    auto environment = environment_without({"ORVEK_PROFILE", "ORVEK_DATA_DIR", "ORVEK_MODELS_READ_DIR", "ORVEK_AUTOMATION"});
    environment.push_back("ORVEK_AUTOMATION=1");
    environment.push_back("ORVEK_PROFILE=test");
    environment.push_back("ORVEK_DATA_DIR=" + profile_->path().string());
    driver_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{driver_program(), "--host=127.0.0.1", "--port=" + std::to_string(port_)}, environment,
        logs_->path() / "driver.log");
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(std::chrono::seconds(120));
    for (int attempt = 0; attempt < 200 && !client_->Get("/status"); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions", {{"binary", std::string(ORVEK_BUILD_DIR) + "/orvekchat"}, {"args", nlohmann::json::array()}}}}}}}};
    const auto created = request("POST", "/session", capabilities);
    session_ = created["value"].value("sessionId", "");
    if (session_.empty()) failure_ = created.dump();
  }

  static void TearDownTestSuite() {
    if (!session_.empty()) request("DELETE", "/session/" + session_, nullptr);
    client_.reset();
    driver_.reset();
    logs_.reset();
    profile_.reset();
  }

  void SetUp() override { ASSERT_FALSE(session_.empty()) << "no WebDriver session: " << failure_; }

  static nlohmann::json request(const std::string& method, const std::string& path, const nlohmann::json& body) {
    httplib::Result result = method == "GET"      ? client_->Get(path)
                             : method == "DELETE" ? client_->Delete(path)
                                                  : client_->Post(path, body.dump(), "application/json");
    if (!result) return {{"value", {{"error", "no answer"}}}};
    return nlohmann::json::parse(result->body, nullptr, false);
  }
  static nlohmann::json session_get(const std::string& what) { return request("GET", "/session/" + session_ + what, nullptr)["value"]; }
  static nlohmann::json execute(const std::string& script) {
    return request("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", nlohmann::json::array()}})["value"];
  }
  // Runs `invoke(command, args)` in the page and returns {"ok": value} or {"err": reason}.
  static nlohmann::json invoke(const std::string& command, const nlohmann::json& args) {
    const std::string script =
        "const done = arguments[arguments.length - 1];"
        "window.__ORVEK__.invoke(arguments[0], arguments[1]).then(v => done({ok: v}), e => done({err: e}));";
    return request("POST", "/session/" + session_ + "/execute/async",
                   {{"script", script}, {"args", {command, args}}})["value"];
  }

  static inline std::unique_ptr<TempDir> profile_;
  static inline std::unique_ptr<TempDir> logs_;
  static inline int port_ = 0;
  static inline std::unique_ptr<ChildProcess> driver_;
  static inline std::unique_ptr<httplib::Client> client_;
  static inline std::string session_;
  static inline std::string failure_;
};

TEST_F(WindowEndToEnd, WindowOpensCentredAtItsSizeOverTheEmbeddedPage) {
  EXPECT_EQ(session_get("/url"), "orvek://localhost/index.html");
  EXPECT_EQ(session_get("/title"), "أورفيك | Orvek");
  const auto rect = session_get("/window/rect");
  EXPECT_EQ(rect["width"], 1200);
  EXPECT_EQ(rect["height"], 800);
  const auto screen = execute("return [screen.width, screen.height]");
  EXPECT_EQ(rect["x"], (screen[0].get<int>() - 1200) / 2);
  EXPECT_EQ(rect["y"], (screen[1].get<int>() - 800) / 2);
  // The page's module script ran and reached the native side.
  const std::string wait_for_version =
      "const done = arguments[arguments.length - 1]; let tries = 0;"
      "const look = () => { const text = document.querySelector('.version')?.textContent;"
      "  if (text || ++tries > 200) done(text ?? null); else setTimeout(look, 50); };"
      "look();";
  EXPECT_EQ(request("POST", "/session/" + session_ + "/execute/async",
                    {{"script", wait_for_version}, {"args", nlohmann::json::array()}})["value"],
            "0.1.1");
}

TEST_F(WindowEndToEnd, WindowCannotShrinkBelowItsMinimum) {
  const auto before = session_get("/window/rect");
  request("POST", "/session/" + session_ + "/window/rect", {{"width", 400}, {"height", 300}});
  const auto shrunk = session_get("/window/rect");
  EXPECT_EQ(shrunk["width"], 820);
  EXPECT_EQ(shrunk["height"], 560);
  request("POST", "/session/" + session_ + "/window/rect", {{"width", before["width"]}, {"height", before["height"]}});
}

TEST_F(WindowEndToEnd, BridgeMarksThePageAndAnswersCommands) {
  EXPECT_EQ(execute("return window.__ORVEK_SHELL__"), true);
  EXPECT_EQ(invoke("plugin:app|version", nlohmann::json::object()), (nlohmann::json{{"ok", "0.1.1"}}));
  EXPECT_EQ(invoke("no_such_command", nlohmann::json::object()), (nlohmann::json{{"err", "command no_such_command not found"}}));
  EXPECT_EQ(invoke("plugin:process|exit", {{"code", 0}}),
            (nlohmann::json{{"err", "command plugin:process|exit is not allowed for window main"}}));
  EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
            (nlohmann::json{{"err", "url file:///etc/passwd is not allowed by the opener scope"}}));
  const auto updater = invoke("plugin:updater|check", nlohmann::json::object());
  EXPECT_EQ(updater["err"]["code"], "updater_unavailable");
  const auto registered = execute(
      "const id = window.__ORVEK__.registerCallback(() => {}); window.__ORVEK__.unregisterCallback(id);"
      "return typeof id");
  EXPECT_EQ(registered, "number");
}

TEST_F(WindowEndToEnd, PageCannotLeaveItsOriginOrOpenWindows) {
  execute("location.href = 'https://example.org/'; return null");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(session_get("/url"), "orvek://localhost/index.html");
  EXPECT_EQ(execute("return window.open('https://example.org/') === null"), true);
  EXPECT_EQ(session_get("/window/handles").size(), 1u);
}

TEST_F(WindowEndToEnd, PolicyBlocksOutsideResourcesOnEveryPageIncludingTheFallback) {
  const std::string script =
      "const done = arguments[arguments.length - 1];"
      "document.addEventListener('securitypolicyviolation', e => done(e.effectiveDirective), {once: true});"
      "const img = new Image(); img.src = 'http://127.0.0.1:9/x.png'; document.body.append(img);";
  for (const char* page : {"orvek://localhost/settings/privacy", "orvek://localhost/index.html"}) {
    request("POST", "/session/" + session_ + "/url", {{"url", page}});
    EXPECT_EQ(session_get("/url"), page);
    EXPECT_EQ(execute("return window.__ORVEK_SHELL__"), true) << page;
    const auto directive =
        request("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", nlohmann::json::array()}})["value"];
    EXPECT_EQ(directive, "img-src") << page;
  }
}

}  // namespace
}  // namespace orvek::test
