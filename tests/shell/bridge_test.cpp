// The page bridge in a real web view (needs the display of scripts/run-tests): a command
// streaming on a channel from a worker thread, whose envelopes reach the page's callback
// in order and before the command's answer; program failures reject with {code, message};
// a channel whose page went away reports it instead of delivering.
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "shell/application.hpp"
#include "shell/application_impl.hpp"
#include "shell/arguments.hpp"
#include "shell/embedded_assets.hpp"
#include "support/temp_dir.hpp"

namespace orvek::shell {
namespace {

using Callback = std::function<void(std::string)>;

// Evaluates `script` in the page and hands its result, as JSON text, to `done`.
void evaluate(WebKitWebView* view, const std::string& script, Callback done) {
  const auto wrapped = "JSON.stringify((() => { " + script + " })())";
  webkit_web_view_evaluate_javascript(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Callback> done(static_cast<Callback*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::string text = "null";
        if (value != nullptr) {
          char* raw = jsc_value_to_string(value);
          text = raw;
          g_free(raw);
          g_object_unref(value);
        } else {
          g_error_free(error);
        }
        (*done)(text);
      },
      new Callback(std::move(done)));
}

// Calls `done` with the first non-null answer of `script`, asking every 50 ms.
void poll(WebKitWebView* view, const std::string& script, Callback done) {
  evaluate(view, script, [view, script, done](std::string text) {
    if (text != "null" && text != "undefined") {
      done(text);
      return;
    }
    g_timeout_add_once(50, [](gpointer data) {
      std::unique_ptr<std::function<void()>> again(static_cast<std::function<void()>*>(data));
      (*again)();
    }, new std::function<void()>([view, script, done] { poll(view, script, done); }));
  });
}

class BridgeTest : public ::testing::Test {
 protected:
  void run_page(std::function<void(Application&, WebKitWebView*)> steps) {
    const auto root = dir_.path();
    auto app = ApplicationBuilder(generate_app_context(embedded_assets()),
                                  ShellDirectories{root / "config", root, root / "local", root / "caches", root / "logs"})
                   .invoke_handler([this](Invocation& call) { return handle(call); })
                   .build();
    ASSERT_TRUE(app.has_value()) << error_display(app.error());
    Application& application = **app;
    application.post_to_main([&] {
      WebKitWebView* view = application.impl().view;
      poll(view, "return window.__ORVEK_SHELL__ ? true : null;", [&, view](std::string) { steps(application, view); });
    });
    const auto watchdog = g_timeout_add_seconds(120, [](gpointer data) -> gboolean {
      ADD_FAILURE() << "the page did not finish in time";
      static_cast<Application*>(data)->exit(1);
      return G_SOURCE_REMOVE;
    }, &application);
    EXPECT_EQ(application.run(), 0);
    g_source_remove(watchdog);
  }

  bool handle(Invocation& call) {
    if (call.command == "stream") {
      auto channel = channel_argument(call, "onEvent");
      if (!channel) {
        call.responder->reject(channel.error());
        return true;
      }
      std::thread([channel = std::move(*channel), responder = call.responder] {
        for (int i = 0; i < 3; ++i) channel.send({{"type", "progress"}, {"n", i}});
        channel.finish();
        responder->resolve("streamed");
      }).detach();
      return true;
    }
    if (call.command == "keep_channel") {
      kept_ = channel_argument(call, "onEvent").value();
      call.responder->resolve(nullptr);
      return true;
    }
    if (call.command == "fail") {
      call.responder->reject(serialize_error(coded_error("busy", "already running")));
      return true;
    }
    if (call.command == "throw") throw std::runtime_error("a fault of the command");
    return false;
  }

  test::TempDir dir_;
  std::optional<Channel> kept_;
};

TEST_F(BridgeTest, ChannelEnvelopesArriveInOrderBeforeTheAnswer) {
  std::string outcome;
  run_page([&](Application& app, WebKitWebView* view) {
    evaluate(view,
             "const got = []; const id = window.__ORVEK__.registerCallback(e => got.push(e));"
             "window.__ORVEK__.invoke('stream', {onEvent: '__CHANNEL__:' + id})"
             "  .then(v => { window.__outcome = {answer: v, got: got.slice()}; },"
             "        e => { window.__outcome = {error: e}; });"
             "return id;",
             [&, view](std::string) {
               poll(view, "return window.__outcome ?? null;", [&](std::string text) {
                 outcome = text;
                 app.exit(0);
               });
             });
  });
  const auto parsed = nlohmann::json::parse(outcome);
  EXPECT_EQ(parsed["answer"], "streamed");
  EXPECT_EQ(parsed["got"], nlohmann::json::parse(R"([
    {"index": 0, "message": {"n": 0, "type": "progress"}},
    {"index": 1, "message": {"n": 1, "type": "progress"}},
    {"index": 2, "message": {"n": 2, "type": "progress"}},
    {"end": true, "index": 3}])"));
}

TEST_F(BridgeTest, FailuresAndRefusalsRejectWithTheirValues) {
  std::string outcome;
  run_page([&](Application& app, WebKitWebView* view) {
    evaluate(view,
             "const settle = p => p.then(v => ({ok: v}), e => ({err: e}));"
             "Promise.all([settle(window.__ORVEK__.invoke('fail')),"
             "             settle(window.__ORVEK__.invoke('stream', {onEvent: 'not a channel'})),"
             "             settle(window.__ORVEK__.invoke('stream', {})),"
             "             settle(window.__ORVEK__.invoke('Fail')),"
             "             settle(window.__ORVEK__.invoke('throw'))])"
             "  .then(all => { window.__outcome = all; });"
             "return 0;",
             [&, view](std::string) {
               poll(view, "return window.__outcome ?? null;", [&](std::string text) {
                 outcome = text;
                 app.exit(0);
               });
             });
  });
  const auto parsed = nlohmann::json::parse(outcome);
  ASSERT_EQ(parsed.size(), 5u);
  EXPECT_EQ(parsed[0], (nlohmann::json{{"err", {{"code", "busy"}, {"message", "busy: already running"}}}}));
  EXPECT_EQ(parsed[1]["err"], "invalid args `onEvent` for command `stream`: " + std::string(kInvalidChannelValue));
  EXPECT_EQ(parsed[2]["err"], "invalid args `onEvent` for command `stream`: missing required key onEvent");
  EXPECT_EQ(parsed[3]["err"], "command Fail not found");
  EXPECT_EQ(parsed[4]["err"], "command throw failed: a fault of the command");  // and the program goes on
}

TEST_F(BridgeTest, ChannelOfAPageThatWentAwayReportsIt) {
  std::optional<bool> sent_before, sent_after;
  run_page([&](Application& app, WebKitWebView* view) {
    evaluate(view,
             "window.__ORVEK__.invoke('keep_channel', {onEvent: '__CHANNEL__:' + "
             "window.__ORVEK__.registerCallback(() => {})}).then(() => { window.__kept = true; }); return 0;",
             [&, view](std::string) {
               poll(view, "return window.__kept ?? null;", [&, view](std::string) {
                 sent_before = kept_->send("still here");
                 webkit_web_view_reload(view);
                 poll(view, "return window.__ORVEK_SHELL__ && !window.__kept ? true : null;", [&](std::string) {
                   sent_after = kept_->send("gone");
                   app.exit(0);
                 });
               });
             });
  });
  EXPECT_EQ(sent_before, true);
  EXPECT_EQ(sent_after, false);
}

}  // namespace
}  // namespace orvek::shell
