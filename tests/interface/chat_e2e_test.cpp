// End to end: the chat screen and the sidebar in the real window, in a fresh test profile,
// driven by WebKitWebDriver (needs scripts/run-tests). The suites that answer the native
// confirmation dialog run under the ctest resource lock "native_dialog".
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interface/program_window.hpp"
#include "support/files.hpp"
#include "support/native_dialog.hpp"
#include "support/program_process.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The same key names the model file copied into the profile (with ".gguf" added), the activeModel
// setting and the value of the model picker's option, which the header test shows labelled
// "tiny-chat (F32)".
constexpr std::string_view kTinyChatKey = "tiny-chat@F32";
constexpr std::string_view kEnter = "\xEE\x80\x87";  // WebDriver's Enter key, U+E007
// Typing after this select-all replaces a field's whole text; the rename test uses it to blank the
// title with spaces only.
constexpr std::string_view kSelectAll = "\xEE\x80\x89" "a" "\xEE\x80\x89";  // Control, a, Control

// The program in a fresh profile, onboarded and in English, on the chat screen.
class ChatWindow : public ProgramWindow {
 protected:
  // The lambda gets the profile root and only puts the tiny chat model under models/ when
  // with_model is set; binary is swapped only by StandInEngineWindow, which runs a copied program.
  static void start(bool with_model, const fs::path& binary = program()) {
    open_window(
        [with_model](const fs::path& root) {
          if (!with_model) return;
          fs::create_directories(root / "models");
          fs::copy_file(tiny_model(TinyModel::chat), root / "models" / (std::string(kTinyChatKey) + ".gguf"));
        },
        Start::onboarded_in_english, binary);
    // With no session there is nothing to send settings through, so the rest of the setup is
    // skipped.
    if (!session_->open()) return;
    // Only a suite with a model installed names it as active; the no-model suites must keep seeing
    // the "no chat model installed" error.
    if (with_model) set_setting("activeModel", std::string(kTinyChatKey));
    // Few engine threads: on a busy machine many spinning threads slow the tiny model to a crawl.
    set_setting("threads", "2");
    // The tiny model samples words up to the reply's limit: a short one keeps every reply
    // quick on any machine. A test that needs a long reply makes an assistant of its own.
    nlohmann::json preset = invoke_ok("list_assistants")[0];
    // Only the first listed assistant is cut to 24 tokens; a test wanting a long reply saves a new
    // assistant with a larger maxTokens, as the stop test does with 4096.
    preset["maxTokens"] = 24;
    invoke_ok("save_assistant", {{"assistant", preset}});
  }

  static void stop() { close_window(); }

  // Gives a JavaScript expression, not an element, so tests can append "=== null", "?." or
  // ".querySelector" to it; it evaluates to null once the row is gone.
  static std::string row(const std::string& id) { return "document.querySelector('[data-conversation-id=\"" + id + "\"]')"; }

  // Answers a JSON null for an unknown id, which is how the deletion tests tell that a
  // conversation left the database.
  static nlohmann::json conversation(const std::string& id) {
    for (const auto& item : invoke_ok("list_conversations")) {
      if (item["id"] == id) return item;
    }
    return nullptr;
  }

  // An ASSERT here only leaves this helper; the calling test goes on.
  static void type_into_composer(const std::string& text) {
    const auto input = session_->find_element("textarea");
    ASSERT_FALSE(input.empty());
    session_->send_keys(input, text);
  }
};

// Both suites share one window for all their tests, and differ only in whether a chat model is
// installed.
class ChatEndToEnd : public ChatWindow {
 protected:
  static void SetUpTestSuite() { start(true); }
  static void TearDownTestSuite() { stop(); }
};

class NoModelEndToEnd : public ChatWindow {
 protected:
  static void SetUpTestSuite() { start(false); }
  static void TearDownTestSuite() { stop(); }
};

// The program copied beside a stand-in engine that answers every chat request with `answer`
// (see the stand-in's chat script), so that a test decides how the reply streams.
class StandInEngineWindow : public ChatWindow {
 protected:
  static void start_with_answer(const nlohmann::json& answer) {
    app_ = std::make_unique<TempDir>();
    const fs::path& dir = app_->path();
    fs::create_directories(dir / "llama");
    fs::copy_file(program(), dir / "orvekchat");
    fs::copy_file(fs::path(ORVEK_BUILD_DIR) / "vec0.so", dir / "vec0.so");
    fs::copy_file(ORVEK_FAKE_ENGINE, dir / "llama" / "llama-server");
    write_file(dir / "llama" / "behaviour", "chat\n");
    write_file(dir / "llama" / "chat-script.json", nlohmann::json::array({answer}).dump());
    start(true, dir / "orvekchat");
  }

  // The window is closed first, while the folder holding the running copy still exists, and only
  // then is the folder deleted.
  static void finish() {
    stop();
    app_.reset();
  }

  // Lets a stream held at {"hold": name} go on.
  static void release_stream(const std::string& name) { write_file(app_->path() / "llama" / name, ""); }

  static inline std::unique_ptr<TempDir> app_;
};

// A reply that streams its first words and then waits for the test before it ends.
class LiveReplyEndToEnd : public StandInEngineWindow {
 protected:
  static void SetUpTestSuite() {
    // The hold's name, "released", is the file that release_stream writes in the test, so the
    // reply stops after "Once upon" until then.
    start_with_answer({{"pieces", {{{"content", "Once upon"}}, {{"hold", "released"}}, {{"content", " a time."}}}}});
  }
  static void TearDownTestSuite() { finish(); }
};

// A reply that ends in an open code block and stays live until it is stopped.
class StreamingCaretEndToEnd : public StandInEngineWindow {
 protected:
  static void SetUpTestSuite() {
    // The stall keeps the reply live, so the test can look at the caret at leisure and must end it
    // with Stop.
    start_with_answer({{"pieces", {{{"content", "Here it is:\n\n```py\nprint(1)\n"}}, {{"stall", true}}}}});
  }
  static void TearDownTestSuite() { finish(); }
};

class NativeDialogEndToEnd : public ChatWindow {
 protected:
  static void SetUpTestSuite() {
    // The dialog display is chosen before the window opens, as the confirmation dialog needs it.
    use_dialog_display();
    start(false);
  }
  static void TearDownTestSuite() { stop(); }
};

// Records, once each and in order, the states the chat screen passes through.
constexpr std::string_view kStateRecorder = R"js(
  window.__states = [];
  const note = (name) => { if (!window.__states.includes(name)) window.__states.push(name); };
  const look = () => {
    if (document.querySelector('[data-stage]')) note('stage');
    if (document.querySelector('[data-role=user]')) note('user');
    if (document.querySelector('[data-streaming] .typing-caret')) note('streaming');
    if (document.querySelector('[data-role=assistant]:not([data-streaming]) [data-actions]')) note('stored');
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
  return null;
)js";

// The live reply redraws at most once a frame, so the stream is held until the test has
// seen it drawn: a fast engine would otherwise end the reply within one frame.
TEST_F(LiveReplyEndToEnd, SendingWithEnterShowsTheStagesTheStreamAndTheStoredReply) {
  reload();
  click_button("New chat");
  ASSERT_EQ(wait_for("document.querySelector('select[aria-label=Model]') !== null"), true);
  run(std::string(kStateRecorder));
  // The trailing Enter key sends the message; no Send button is clicked.
  type_into_composer("Tell me a story" + std::string(kEnter));

  // On failure the message shows which states were reached and any alert text, to tell a slow
  // engine from an error.
  ASSERT_EQ(wait_for("window.__states.includes('streaming')", 180s), true)
      << run("return [window.__states, document.querySelector('[role=alert]')?.textContent ?? '']");
  // Only the first piece has streamed at this point, since the stream is held before " a time.".
  EXPECT_EQ(run("return document.querySelector('[data-streaming] .typing-caret').textContent"), "Once upon");
  release_stream("released");
  ASSERT_EQ(wait_for("window.__states.includes('stored')", 180s), true)
      << run("return [window.__states, document.querySelector('[role=alert]')?.textContent ?? '']");
  // Each state is recorded once in the order first seen, so this also checks that no state came
  // out of order.
  EXPECT_EQ(run("return window.__states"), (nlohmann::json{"stage", "user", "streaming", "stored"}));
  EXPECT_EQ(run("return document.querySelector('[data-role=user]').textContent"), "Tell me a story");
  const std::string id = invoke_ok("list_conversations")[0]["id"];
  const auto messages = invoke_ok("get_messages", {{"conversationId", id}});
  // One user message and one assistant reply, the reply holding both streamed pieces joined.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["content"], "Once upon a time.");
  EXPECT_EQ(run("return document.querySelector('[data-role=assistant] [data-speed]').textContent"), "25.0 tok/s");
  EXPECT_EQ(run("return document.querySelector('[data-streaming], [data-stage], [role=alert]')"), nullptr);
  // The composer has the focus back and is empty.
  EXPECT_EQ(run("return document.activeElement.tagName + ':' + document.activeElement.value"), "TEXTAREA:");
}

TEST_F(ChatEndToEnd, StoppingMidReplyShowsNoErrorBox) {
  // A long reply: an assistant allowed many tokens.
  nlohmann::json long_winded = invoke_ok("list_assistants")[0];
  // An empty id makes save_assistant store a new assistant instead of overwriting the preset, and
  // the answer carries the id it was given.
  long_winded["id"] = "";
  long_winded["name"] = "Long winded";
  long_winded["isPreset"] = false;
  long_winded["maxTokens"] = 4096;
  const auto saved = invoke_ok("save_assistant", {{"assistant", long_winded}});
  const auto created = invoke_ok("create_conversation", {{"assistantId", saved["id"]}});
  reload();
  // Clicking the row's first button opens that conversation.
  run(row(created["id"]) + ".querySelector('button').click(); return null");
  // dump() gives the id as a quoted JSON string, which is also a valid JavaScript string literal.
  ASSERT_EQ(wait_for("document.querySelector('select[aria-label=Assistant]')?.value === " + saved["id"].dump()), true);
  // The __stopped flag makes the observer click Stop once only, though it keeps firing on every
  // later change.
  run(R"js(
    new MutationObserver(() => {
      const stop = document.querySelector('button[aria-label=Stop]');
      if (document.querySelector('[data-streaming]') && stop && !window.__stopped) { window.__stopped = true; stop.click(); }
    }).observe(document.body, { subtree: true, childList: true });
    return null;
  )js");
  type_into_composer("Write at length" + std::string(kEnter));

  ASSERT_EQ(wait_for("window.__stopped === true", 180s), true);
  // The reply is over once no streaming or stage element is left and the Send button is back in
  // place of Stop.
  ASSERT_EQ(wait_for("!document.querySelector('[data-streaming], [data-stage]') && "
                     "document.querySelector('button[aria-label=Send]') !== null", 60s),
            true);
  // The alert check comes after settle_bridge, so a late error from the stopped reply would have
  // had its turn to show.
  settle_bridge();
  EXPECT_EQ(run("return document.querySelector('[role=alert]')?.textContent ?? null"), nullptr);
  EXPECT_EQ(run("return document.querySelector('[data-role=user]')?.textContent"), "Write at length");
}

TEST_F(ChatEndToEnd, TheHeaderChoosesTheConversationsAssistantAndModel) {
  nlohmann::json planner = invoke_ok("list_assistants")[0];
  planner["id"] = "";
  planner["name"] = "Travel planner";
  planner["isPreset"] = false;
  // An empty avatar and this system prompt feed the welcome prompts checked below.
  planner["avatar"] = "";
  planner["systemPrompt"] = "You are a travel planner. Ask the user about their budget first.";
  const auto saved = invoke_ok("save_assistant", {{"assistant", planner}});
  const auto created = invoke_ok("create_conversation", {{"assistantId", saved["id"]}});
  const std::string id = created["id"];
  reload();
  run(row(id) + ".querySelector('button').click(); return null");
  ASSERT_EQ(wait_for("document.querySelector('select[aria-label=Model]') !== null"), true);

  const std::string prompts = "[...document.querySelectorAll('[data-welcome] button')].map(b => b.textContent)";
  // The first two prompts come from this assistant: its system prompt's "Ask the user about their
  // budget first" turned to the first person, and its name.
  EXPECT_EQ(run("return " + prompts), (nlohmann::json{"Ask me about their budget first", "Help me as travel planner",
                                                      "What do you need to know before you start?",
                                                      "Start with a short example of your own"}));
  // The empty value is the default choice, labelled with the active model's name between U+2068
  // and U+2069 isolation marks; then one option per installed model.
  EXPECT_EQ(run("return [...document.querySelector('select[aria-label=Model]').options].map(o => [o.value, o.textContent])"),
            nlohmann::json::array({nlohmann::json::array({"", "Default (\u2068tiny-chat (F32)\u2069)"}),
                                   nlohmann::json::array({kTinyChatKey, "tiny-chat (F32)"})}));

  // Setting value from a script fires no change event, so the script dispatches a bubbling one for
  // the page to react to.
  const std::string choose =
      "const select = document.querySelector(arguments[0]); select.value = arguments[1];"
      "select.dispatchEvent(new Event('change', { bubbles: true })); return null;";
  session_->post("/execute/sync", {{"script", choose}, {"args", {"select[aria-label=Model]", kTinyChatKey}}});
  ASSERT_EQ(wait_for("document.querySelector('select[aria-label=Model]').value === '" + std::string(kTinyChatKey) + "'"),
            true);
  session_->post("/execute/sync", {{"script", choose}, {"args", {"select[aria-label=Assistant]", "orvek"}}});
  // Switching to the orvek assistant swaps the welcome prompts, so the first one changing shows
  // the switch has been applied before the stored conversation is read.
  ASSERT_EQ(wait_for(prompts + "[0] === 'Write a formal email requesting a day off'"), true);
  const auto stored = conversation(id);
  EXPECT_EQ(stored["modelId"], kTinyChatKey);
  EXPECT_EQ(stored["assistantId"], "orvek");
}

TEST_F(StreamingCaretEndToEnd, WhileTheReplyEndsInACodeBlockTheCaretEndsItsLastLine) {
  reload();
  click_button("New chat");
  ASSERT_EQ(wait_for("document.querySelector('select[aria-label=Model]') !== null"), true);
  type_into_composer("Show me the code" + std::string(kEnter));
  const std::string caret = "document.querySelector('[data-streaming] [data-caret]')";
  // The stalled reply ends inside an open fenced block, so the caret must sit within the rendered
  // pre code.
  ASSERT_EQ(wait_for(caret + "?.closest('pre code') != null", 120s), true)
      << run("return document.querySelector('[data-streaming]')?.innerHTML ?? null");
  // The caret is drawn by its ::after pseudo-element, whose computed content is the quoted
  // character.
  EXPECT_EQ(run("return getComputedStyle(" + caret + ", '::after').content"), "\"▍\"");
  // Drawn inside the block, on the line of the code's last text and after it.
  const auto place = run(R"js(
    const caret = document.querySelector('[data-streaming] [data-caret]');
    const block = caret.closest('pre').getBoundingClientRect();
    const text = document.createRange();
    text.selectNodeContents(caret.closest('code'));
    text.setEndBefore(caret);
    const last = [...text.getClientRects()].at(-1);
    const box = caret.getBoundingClientRect();
    return {
      drawn: box.width > 0,
      inside: box.left >= block.left && box.right <= block.right && box.top >= block.top && box.bottom <= block.bottom,
      sameLine: Math.abs(box.top + box.height / 2 - (last.top + last.height / 2)) < last.height / 2,
      after: box.left >= last.right - 1,
    };
  )js");
  // Each of the four checks in the script must hold: drawn, inside the block, on the last text's
  // line, and after that text.
  EXPECT_EQ(place, (nlohmann::json{{"drawn", true}, {"inside", true}, {"sameLine", true}, {"after", true}}));
  click_button("Stop");
  EXPECT_EQ(wait_for("document.querySelector('[data-streaming]') === null", 60s), true);
}

TEST_F(NoModelEndToEnd, ASendWithoutAModelShowsWhyAndGoToModelsOpensTheModelsScreen) {
  reload();
  type_into_composer("Hello" + std::string(kEnter));
  ASSERT_EQ(wait_for("document.querySelector('[role=alert]') !== null", 60s), true);
  EXPECT_EQ(run("return document.querySelector('[role=alert] p').textContent"),
            "No chat model is installed. Download one from the Models page.");
  // The raw error is shown apart from the translated text, in a left-to-right paragraph.
  EXPECT_EQ(run("const raw = document.querySelector('[role=alert] p[dir=ltr]'); return [raw.textContent, raw.dir]"),
            (nlohmann::json{"no_model: no chat model installed", "ltr"}));
  click_button("Go to Models", "document.querySelector('[role=alert]')");
  EXPECT_EQ(wait_for("document.querySelector('[data-view=models]') !== null"), true);
}

TEST_F(NoModelEndToEnd, TheSidebarRenamesWithTheTrimmedTextAndKeepsTheTitleOnBlanks) {
  reload();
  click_button("New chat");
  ASSERT_EQ(wait_for("document.querySelectorAll('[data-conversation-id]').length === 1"), true);
  const std::string id = run("return document.querySelector('[data-conversation-id]').dataset.conversationId");
  EXPECT_EQ(run("return " + row(id) + ".textContent.includes('Untitled chat')"), true);

  click_button("Rename", row(id));
  const auto field = session_->find_element("[data-conversation-id] input");
  ASSERT_FALSE(field.empty());
  // The surrounding spaces are typed on purpose: the stored and shown title must be trimmed to
  // "Trip plan".
  session_->send_keys(field, "  Trip plan  " + std::string(kEnter));
  ASSERT_EQ(wait_for(row(id) + "?.querySelector('[data-title]')?.textContent === 'Trip plan'"), true);
  EXPECT_EQ(conversation(id)["title"], "Trip plan");

  click_button("Rename", row(id));
  const auto again = session_->find_element("[data-conversation-id] input");
  // A title of spaces alone trims to nothing, and the previous title must stay.
  session_->send_keys(again, std::string(kSelectAll) + "   " + std::string(kEnter));
  // The input going away shows the rename was ended, though the title stays as it was.
  ASSERT_EQ(wait_for("document.querySelector('[data-conversation-id] input') === null"), true);
  EXPECT_EQ(conversation(id)["title"], "Trip plan");
  EXPECT_EQ(run("return " + row(id) + ".querySelector('[data-title]').textContent"), "Trip plan");
}

TEST_F(NativeDialogEndToEnd, DeletingFromTheSidebarAsksInTheNativeDialogFirst) {
  // A null assistantId still creates a conversation; the titles given below tell the two rows
  // apart.
  const std::string kept = invoke_ok("create_conversation", {{"assistantId", nullptr}})["id"];
  const std::string doomed = invoke_ok("create_conversation", {{"assistantId", nullptr}})["id"];
  invoke_ok("rename_conversation", {{"id", kept}, {"title", "Keep me"}});
  invoke_ok("rename_conversation", {{"id", doomed}, {"title", "Delete me"}});
  reload();
  // The process id of the program running on this test profile, needed to find its native dialog
  // window.
  const auto pid = program_for_profile(program(), root_);
  ASSERT_TRUE(pid.has_value());

  // Escape dismisses the dialog: nothing is deleted.
  auto before = visible_windows(*pid, logs_->path());
  click_button("Delete", row(doomed));
  ASSERT_TRUE(answer_new_dialog(*pid, before, "Escape", logs_->path()));
  // Escape changes nothing on the page, so there is nothing to wait for; settle_bridge stands in
  // before checking that nothing was deleted.
  settle_bridge();
  EXPECT_FALSE(conversation(doomed).is_null());
  EXPECT_EQ(run("return " + row(doomed) + " !== null"), true);

  // Return takes Yes: the conversation goes, from the list and from the database.
  before = visible_windows(*pid, logs_->path());
  click_button("Delete", row(doomed));
  ASSERT_TRUE(answer_new_dialog(*pid, before, "Return", logs_->path()));
  ASSERT_EQ(wait_for(row(doomed) + " === null"), true);
  EXPECT_TRUE(conversation(doomed).is_null());
  // Only the confirmed conversation goes; the other one stays in the database.
  EXPECT_FALSE(conversation(kept).is_null());
}

}  // namespace
}  // namespace orvek::test
