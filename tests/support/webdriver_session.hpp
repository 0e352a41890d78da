// A WebKitWebDriver session over the real orvekchat window: the driver (Debian's
// webkit2gtk-driver) starts the program with ORVEK_AUTOMATION=1 and the given environment,
// and the test drives the page. Needs the display of scripts/run-tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"

namespace httplib {
class Client;
}

namespace orvek::test {

class WebDriverSession {
 public:
  // Starts the driver and a session running `program` with `environment` added to this
  // process's (ORVEK_* variables of this process left out). The session is open once the
  // window has loaded its page; failure() says why it is not.
  WebDriverSession(const std::filesystem::path& program, const std::vector<std::string>& environment,
                   const std::filesystem::path& log_dir);
  ~WebDriverSession();
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  bool open() const { return !session_.empty(); }
  const std::string& failure() const { return failure_; }

  // The value of GET /session/<id><what>, e.g. "/url".
  nlohmann::json get(const std::string& what);
  // The value of POST /session/<id><what> with `body`.
  nlohmann::json post(const std::string& what, const nlohmann::json& body);
  // Runs `script` in the page synchronously and returns its value.
  nlohmann::json execute(const std::string& script);
  // Runs `script` in the page and returns the value it passes to its last argument.
  nlohmann::json execute_async(const std::string& script, const nlohmann::json& arguments = nlohmann::json::array());
  // `invoke(command, arguments)` in the page: {"ok": value} or {"err": reason}, waiting up to
  // `limit` for the command to settle.
  nlohmann::json invoke(const std::string& command, const nlohmann::json& arguments = nlohmann::json::object(),
                        std::chrono::milliseconds limit = std::chrono::minutes(5));
  // Posts `text` to the page's bridge as it stands (the page's own invoke writes valid JSON
  // only) and returns the bridge's answer, or the rejection's text.
  nlohmann::json post_bridge_text(const std::string& text);

  // Starts `command` in the page with a channel of its own as its "onEvent" argument.
  void start_channel_call(const std::string& command, const nlohmann::json& arguments);
  // Once the call started last has answered: {"answer": value} or {"error": reason}, with
  // "got": the envelopes its channel delivered until then; null when it has not answered
  // within `limit`.
  nlohmann::json channel_call_outcome(std::chrono::milliseconds limit = std::chrono::minutes(5));

  // Polls the script expression every 50 ms until it is truthy or `limit` has passed; its last
  // value (null when it kept throwing). A driver error is "not yet"; when the last try ended
  // in one, the answer is {"lastValue", "driverError"}.
  nlohmann::json wait_for(const std::string& expression, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Clicks the first button inside the element the script expression `scope` names whose
  // accessible name (its aria-label, else its trimmed text) is `label`; false when none is.
  bool click_button(const std::string& label, const std::string& scope = "document");

  // The WebDriver reference of the first element matching the CSS selector, or "" when
  // none does.
  std::string find_element(const std::string& selector);
  // Types `text` into the element as keystrokes; "\uE007" is the Enter key.
  nlohmann::json send_keys(const std::string& element, const std::string& text);
  nlohmann::json click(const std::string& element);

 private:
  struct Reply {
    bool ok;  // the driver answered with success
    nlohmann::json body;
  };
  Reply request(const std::string& method, const std::string& path, const nlohmann::json& body);

  std::unique_ptr<ChildProcess> driver_;
  std::unique_ptr<httplib::Client> client_;
  std::string session_;
  std::string failure_;
};

}  // namespace orvek::test
