/*
 * Drives the program's window through a WebKitWebDriver child process over HTTP. The constructor
 * starts the driver on a free loopback port, waits until it answers /status and then opens a
 * session. Every later call goes through request, which sends the HTTP method and parses the JSON
 * reply. The page helpers build JavaScript strings and run them with execute or execute_async.
 * wait_for polls in slices of at most 5 s, and invoke and start_channel_call leave late results in
 * window globals that wait_for later collects. The destructor deletes the session before it drops
 * the client and then the driver.
 */
#include "support/webdriver_session.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "core/search_path.hpp"
#include "support/eventually.hpp"
#include "support/loopback_port.hpp"

namespace orvek::test {
namespace {

// Each attempt picks a fresh port; three bounds the retries when other programs keep taking the
// port.
constexpr int driver_start_attempts = 3;

// Looks for WebKitWebDriver on PATH, or on /usr/bin when PATH is unset, and falls back to
// /usr/bin/WebKitWebDriver when the search finds nothing.
std::string driver_program() {
  const char* path = std::getenv("PATH");
  return find_on_search_path("WebKitWebDriver", path != nullptr ? path : "/usr/bin")
      .value_or("/usr/bin/WebKitWebDriver")
      .string();
}

}  // namespace

WebDriverSession::WebDriverSession(const std::filesystem::path& program, const std::vector<std::string>& environment,
                                   const std::filesystem::path& log_dir) {
  // This process's ORVEK_* variables are left out and ORVEK_AUTOMATION=1 is set, and the caller's
  // entries are appended after it.
  auto env = environment_without({"ORVEK_PROFILE", "ORVEK_DATA_DIR", "ORVEK_MODELS_READ_DIR", "ORVEK_AUTOMATION"});
  env.push_back("ORVEK_AUTOMATION=1");
  env.insert(env.end(), environment.begin(), environment.end());
  // The driver binds its port itself: when another program took it first, the driver exits
  // and starts again on another.
  for (int attempt = 0; attempt < driver_start_attempts; ++attempt) {
    const int port = free_loopback_port();
    // Assigning here releases the previous attempt's ChildProcess and its client before the new
    // ones take over.
    driver_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{driver_program(), "--host=127.0.0.1", "--port=" + std::to_string(port)}, env,
        log_dir / "driver.log");
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    // A long read time-out, because an async script keeps the HTTP request open until the page
    // answers.
    client_->set_read_timeout(std::chrono::seconds(120));
    bool exited = false;
    eventually(
        [&] {
          // Records whether the driver has exited, so the loop can tell a lost port (try again)
          // from a driver that is answering.
          exited = driver_->poll_exit().has_value();
          return exited || static_cast<bool>(client_->Get("/status"));
        },
        std::chrono::seconds(60), std::chrono::milliseconds(50));
    // A driver still running is kept even if /status never answered within 60 s; then the session
    // POST fails and failure_ records why.
    if (!exited) break;
  }
  // The capabilities name the program as the browser binary, so the driver launches the program
  // itself, with no extra arguments.
  const nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions", {{"binary", program.string()}, {"args", nlohmann::json::array()}}}}}}}};
  const auto created = request("POST", "/session", capabilities).body;
  // An empty id leaves open() false, and failure_ keeps the whole reply so the test can print it.
  session_ = created["value"].value("sessionId", "");
  if (session_.empty()) failure_ = created.dump();
}

// The session is deleted first so the driver can close the window; the client is then dropped
// before the driver process.
WebDriverSession::~WebDriverSession() {
  if (!session_.empty()) request("DELETE", "/session/" + session_, nullptr);
  client_.reset();
  driver_.reset();
}

WebDriverSession::Reply WebDriverSession::request(const std::string& method, const std::string& path,
                                                  const nlohmann::json& body) {
  // Every method other than GET or DELETE is sent as a POST with the body dumped as JSON.
  httplib::Result result = method == "GET"      ? client_->Get(path)
                           : method == "DELETE" ? client_->Delete(path)
                                                : client_->Post(path, body.dump(), "application/json");
  // A missing HTTP result, such as a refused connection or a time-out, becomes a failed Reply
  // shaped like a driver error, so callers read value.error the same way in both cases.
  if (!result) return {false, {{"value", {{"error", "no answer"}}}}};
  // The driver answers an error (a script time-out, a page reloading under a script) with
  // a status other than 200 and {"error", "message"} as the value.
  return {result->status == 200, nlohmann::json::parse(result->body, nullptr, false)};
}

nlohmann::json WebDriverSession::get(const std::string& what) {
  // Returns the reply's "value" whether or not the call succeeded, so a driver error comes back as
  // its {error, message} object.
  return request("GET", "/session/" + session_ + what, nullptr).body["value"];
}

nlohmann::json WebDriverSession::post(const std::string& what, const nlohmann::json& body) {
  return request("POST", "/session/" + session_ + what, body).body["value"];
}

nlohmann::json WebDriverSession::execute(const std::string& script) {
  return post("/execute/sync", {{"script", script}, {"args", nlohmann::json::array()}});
}

nlohmann::json WebDriverSession::execute_async(const std::string& script, const nlohmann::json& arguments) {
  // The driver adds its own callback after `arguments`; the script must call it to answer.
  return post("/execute/async", {{"script", script}, {"args", arguments}});
}

nlohmann::json WebDriverSession::wait_for(const std::string& expression, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  // Each script looks for at most 5 s of the page's own clock, far within the driver's
  // script time-out of 30 s, however slowly a busy machine runs the page.
  const std::string script =
      "const done = arguments[arguments.length - 1]; const until = Date.now() + arguments[0];"
      "const look = () => { let value; try { value = (" + expression + "); } catch (e) { value = null; }"
      "  if (value || Date.now() >= until) done(value ?? null); else setTimeout(look, 50); };"
      "look();";
  // The deadline is counted on this process's steady clock, separately from the per-script budget
  // the page measures on its own clock.
  const auto deadline = Clock::now() + limit;
  nlohmann::json last_value;
  nlohmann::json last_error;
  do {
    // Milliseconds left are clamped to 0..5000 as the page's budget. With 12 s left it sends 5000,
    // with 3 s left 3000, and once the deadline has passed 0, so the expression is looked at once.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const Reply reply = request("POST", "/session/" + session_ + "/execute/async",
                                {{"script", script}, {"args", {std::clamp<std::int64_t>(left, 0, 5000)}}});
    if (!reply.ok) {
      // Not an answer of the page: not yet.
      last_error = reply.body.contains("value") ? reply.body["value"] : reply.body;
      // Waits 50 ms before retrying so that a driver that keeps failing, for example while a page
      // reloads, is not polled in a tight loop; continue still tests the deadline.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // An answer from the page clears any earlier driver error, so only an error on the final try
    // is reported.
    last_error = nullptr;
    last_value = reply.body["value"];
    // Follows JavaScript truthiness for the JSON the page can send back: null, false, 0 and ""
    // mean not yet, and anything else is returned.
    if (!last_value.is_null() && last_value != false && last_value != 0 && last_value != "") return last_value;
  } while (Clock::now() < deadline);
  // A final driver error is returned together with the last page value, so a test can tell a
  // broken driver from a value that never turned truthy.
  if (!last_error.is_null()) return {{"lastValue", last_value}, {"driverError", last_error}};
  return last_value;
}

// Returns as soon as the call has started. window.__channelCall is first reset to null so an
// earlier call's outcome is not read, and it later receives the answer or the error plus a copy of
// the events gathered so far.
void WebDriverSession::start_channel_call(const std::string& command, const nlohmann::json& arguments) {
  execute_async(
      "const done = arguments[arguments.length - 1];"
      "const got = [];"
      "const id = window.__ORVEK__.registerCallback(e => got.push(e));"
      "window.__channelCall = null;"
      "window.__ORVEK__.invoke(arguments[0], Object.assign({}, arguments[1], {onEvent: '__CHANNEL__:' + id}))"
      "  .then(v => { window.__channelCall = {answer: v, got: got.slice()}; },"
      "        e => { window.__channelCall = {error: e, got: got.slice()}; });"
      "done(null);",
      {command, arguments});
}

nlohmann::json WebDriverSession::channel_call_outcome(std::chrono::milliseconds limit) {
  // window.__channelCall stays null until the call settles, so a call that never settles yields
  // null, or a driverError object.
  return wait_for("window.__channelCall", limit);
}

bool WebDriverSession::click_button(const std::string& label, const std::string& scope) {
  // The label is inserted as a JSON string literal, which is also a JavaScript literal, so quotes
  // in it stay text; `scope` is inserted as raw script. Comparing with == true makes any other
  // reply, such as a driver error object, read as false.
  return execute("const button = [...(" + scope + ").querySelectorAll('button')]"
                 "  .find(b => (b.getAttribute('aria-label') ?? b.textContent.trim()) === " + nlohmann::json(label).dump() + ");"
                 "if (!button) return false; button.click(); return true;") == true;
}

// The key under which WebDriver names an element reference.
constexpr std::string_view kElementKey = "element-6066-11e4-a52e-4f735466cecf";

std::string WebDriverSession::find_element(const std::string& selector) {
  // Yields "" when the reply is an error object (no match) or lacks the element key.
  const auto found = post("/element", {{"using", "css selector"}, {"value", selector}});
  return found.is_object() && found.contains(kElementKey) ? found[kElementKey].get<std::string>() : std::string();
}

nlohmann::json WebDriverSession::send_keys(const std::string& element, const std::string& text) {
  return post("/element/" + element + "/value", {{"text", text}});
}

nlohmann::json WebDriverSession::click(const std::string& element) {
  return post("/element/" + element + "/click", nlohmann::json::object());
}

// Posts the text as it stands, without going through __ORVEK__.invoke. A resolved answer is parsed
// as JSON in the page, and a rejection comes back as its string form.
nlohmann::json WebDriverSession::post_bridge_text(const std::string& text) {
  return execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.webkit.messageHandlers.orvek.postMessage(arguments[0])"
      "  .then(t => done(JSON.parse(t)), e => done(String(e)));",
      {text});
}

// Each call takes the next id from window.__invokeCount. settle answers directly while the script
// is still waiting; once the 5 s timer has answered {pending: id}, a later outcome is stored in
// window.__invokeAnswers under that id.
nlohmann::json WebDriverSession::invoke(const std::string& command, const nlohmann::json& arguments,
                                        std::chrono::milliseconds limit) {
  // A command can outlast the driver's script time-out on a busy machine: a call that has
  // not settled within 5 s leaves its answer in the page, where wait_for collects it.
  const std::string script =
      "const done = arguments[arguments.length - 1];"
      "const answers = window.__invokeAnswers = window.__invokeAnswers ?? new Map();"
      "const id = window.__invokeCount = (window.__invokeCount ?? 0) + 1;"
      "let answered = false;"
      "const settle = outcome => { if (answered) answers.set(id, outcome); else { answered = true; done(outcome); } };"
      "window.__ORVEK__.invoke(arguments[0], arguments[1]).then(v => settle({ok: v}), e => settle({err: e}));"
      "setTimeout(() => { if (!answered) { answered = true; done({pending: id}); } }, 5000);";
  const auto answer = execute_async(script, {command, arguments});
  // Any answer other than {pending: id} is already the final {ok} or {err} object.
  if (!answer.is_object() || !answer.contains("pending")) return answer;
  // dump() turns the numeric id into its script literal; for example, 3 gives get(3).
  const std::string id = answer["pending"].dump();
  const auto settled = wait_for("window.__invokeAnswers.get(" + id + ")", limit);
  // Removes the stored outcome so the map does not grow over calls; this happens even when
  // wait_for gave up.
  execute("window.__invokeAnswers.delete(" + id + "); return null;");
  return settled;
}

}  // namespace orvek::test
