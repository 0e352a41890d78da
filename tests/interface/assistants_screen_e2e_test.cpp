// End to end: the assistants screen and its editor in the real window (needs
// scripts/run-tests). The suite that answers the native confirmation dialog runs under the
// ctest resource lock "native_dialog".
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interface/program_window.hpp"
#include "support/eventually.hpp"
#include "support/native_dialog.hpp"
#include "support/program_process.hpp"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kSelectAll = "\xEE\x80\x89" "a" "\xEE\x80\x89";  // Control, a, Control
constexpr std::string_view kElementKey = "element-6066-11e4-a52e-4f735466cecf";
const std::string kDialog = "document.querySelector('[role=dialog]')";

class AssistantsWindow : public ProgramWindow {
 protected:
  static void SetUpTestSuite() { open_window(); }

  static void TearDownTestSuite() { close_window(); }

  static void open_assistants() {
    reload();
    click_button("Assistants", "document.querySelector('nav')");
    ASSERT_EQ(wait_for("document.querySelector('[data-view=assistants] [data-assistant-id]') !== null"), true);
  }

  static std::string card(const std::string& id) { return "document.querySelector('[data-assistant-id=\"" + id + "\"]')"; }

  // Types into the editor's field labelled `label`, as keystrokes.
  static void type_into_field(const std::string& label, const std::string& text) {
    const auto control = session_->post(
        "/execute/sync", {{"script", "return [...document.querySelectorAll('[role=dialog] label')]"
                                     "  .find(l => l.textContent === arguments[0])?.control ?? null;"},
                          {"args", {label}}});
    ASSERT_TRUE(control.is_object() && control.contains(kElementKey)) << label << ": " << control;
    session_->send_keys(control[kElementKey], text);
  }

  static nlohmann::json assistant_named(const std::string& name) {
    for (const auto& item : invoke_ok("list_assistants")) {
      if (item["name"] == name) return item;
    }
    return nullptr;
  }
};

class AssistantsEndToEnd : public AssistantsWindow {};
class AssistantsDialogEndToEnd : public AssistantsWindow {
 protected:
  static void SetUpTestSuite() {
    use_dialog_display();
    AssistantsWindow::SetUpTestSuite();
  }
};

TEST_F(AssistantsEndToEnd, ANewAssistantWithFilesStaysOpenAfterItsFirstSaveAndTheSecondCloses) {
  open_assistants();
  click_button("New assistant");
  ASSERT_EQ(wait_for(kDialog + " !== null"), true);
  type_into_field("Name", "  Poet  ");
  type_into_field("Reply length (tokens)", std::string(kSelectAll) + "100.5");
  run(kDialog + ".querySelector('[role=switch]').click(); return null;");
  ASSERT_EQ(wait_for("document.querySelector('[data-save-first]') !== null"), true);

  click_button("Save", kDialog);
  ASSERT_EQ(wait_for("document.querySelector('[data-assistant-files]') !== null"), true);
  EXPECT_NE(run("return " + kDialog), nullptr);
  const auto saved = assistant_named("Poet");
  ASSERT_FALSE(saved.is_null()) << invoke_ok("list_assistants");
  EXPECT_EQ(saved["maxTokens"], 100);
  EXPECT_EQ(saved["useKnowledge"], true);
  EXPECT_EQ(saved["avatar"], "🤖");
  EXPECT_EQ(saved["isPreset"], false);
  EXPECT_EQ(run("return document.querySelector('[data-assistant-files]').dataset.assistantFiles"), saved["id"]);

  // The first save's toast reads the same, and showing a text again changes nothing on the
  // page: the second save's toast is told apart once the first has gone.
  ASSERT_EQ(wait_for("document.querySelector('[data-toast]').textContent === ''"), true);
  record_toasts();
  click_button("Save", kDialog);
  ASSERT_EQ(wait_for(kDialog + " === null"), true);
  EXPECT_EQ(wait_for(card(saved["id"]) + " !== null"), true);
  EXPECT_TRUE(toast_reads("Assistant saved.")) << toasts();
  EXPECT_EQ(invoke_ok("list_assistants").size(), 6u);
}

TEST_F(AssistantsEndToEnd, AnEditedPresetKeepsItsPlaceAndTheCardsChatButtonOpensAConversationWithIt) {
  open_assistants();
  click_button("Edit", card("docs"));
  ASSERT_EQ(wait_for(kDialog + " !== null"), true);
  EXPECT_EQ(run("return " + kDialog + ".querySelector('[data-starter-preview]')"), nullptr);
  type_into_field("Description", " (edited)");
  click_button("Save", kDialog);
  ASSERT_EQ(wait_for(kDialog + " === null"), true);
  const auto docs = invoke_ok("list_assistants")[4];
  EXPECT_EQ(docs["id"], "docs");
  EXPECT_EQ(docs["isPreset"], true);
  EXPECT_EQ(docs["description"], "يجيب من ملفاتك المرفقة مع ذكر المصادر. (edited)");

  click_button("Chat", card("docs"));
  ASSERT_EQ(wait_for("document.querySelector('[data-view=chat]') !== null"), true);
  EXPECT_EQ(invoke_ok("list_conversations")[0]["assistantId"], "docs");
  EXPECT_EQ(wait_for("document.querySelector('select[aria-label=Assistant]')?.value === 'docs'"), true);
}

// The page's own invoke writes each key once; the text posted to the bridge by hand need not.
TEST_F(AssistantsEndToEnd, AnAssistantWhoseTextGivesAKeyTwiceIsRefused) {
  const std::string text = R"({"cmd":"save_assistant","args":{"assistant":{"name":"Twice","name":"Once",)"
                           R"("temperature":0.5,"topP":0.8,"maxTokens":1}}})";
  const auto answer = session_->post_bridge_text(text);
  EXPECT_EQ(answer, (nlohmann::json{{"ok", false},
                                    {"error", "invalid args `assistant` for command `save_assistant`: "
                                              "duplicate field `name`"}}));
  EXPECT_TRUE(assistant_named("Once").is_null());
  EXPECT_TRUE(assistant_named("Twice").is_null());
}

// The share of an element's box, in a screenshot of the window, drawn in a clear colour
// (channels far apart); null until the element is there.
constexpr std::string_view kColouredShare = R"js(
  const [selector, png, done] = arguments;
  const element = document.querySelector(selector);
  if (!element) return done(null);
  const box = element.getBoundingClientRect();
  const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
  createImageBitmap(new Blob([bytes], { type: 'image/png' })).then((image) => {
    const scale = image.width / window.innerWidth;
    const canvas = document.createElement('canvas');
    [canvas.width, canvas.height] = [image.width, image.height];
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const { data } = context.getImageData(Math.round(box.left * scale), Math.round(box.top * scale),
                                          Math.max(1, Math.round(box.width * scale)), Math.max(1, Math.round(box.height * scale)));
    let coloured = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (Math.max(data[i], data[i + 1], data[i + 2]) - Math.min(data[i], data[i + 1], data[i + 2]) > 80) coloured += 1;
    }
    done(coloured / (data.length / 4));
  }, () => done(null));
)js";

TEST_F(AssistantsEndToEnd, AvatarsAreDrawnInColour) {
  open_assistants();
  // The translator's globe: a colour emoji font draws it mostly blue; without one it is a
  // box with the code point or a black outline, with no colour at all. The window paints
  // in its own time, so screenshots are taken until one shows the colour.
  const std::string avatar = "[data-assistant-id=translator] span[aria-hidden]";
  EXPECT_EQ(run("return document.querySelector('" + avatar + "').textContent"), "🌐");
  nlohmann::json share;
  EXPECT_TRUE(eventually(
      [&] {
        share = session_->execute_async(std::string(kColouredShare), {avatar, session_->get("/screenshot")});
        return share.is_number() && share.get<double>() > 0.1;
      },
      2min, 200ms))
      << "coloured share of the avatar: " << share;
}

TEST_F(AssistantsDialogEndToEnd, DeletingAnAssistantAsksInTheNativeDialogFirst) {
  nlohmann::json mine = invoke_ok("list_assistants")[1];
  mine["id"] = "";
  mine["name"] = "Short lived";
  const std::string id = invoke_ok("save_assistant", {{"assistant", mine}})["id"];
  open_assistants();
  EXPECT_EQ(run("return [..." + card("orvek") + ".querySelectorAll('button')].some(b => b.getAttribute('aria-label') === 'Delete')"),
            false);
  const auto pid = program_for_profile(program(), root_);
  ASSERT_TRUE(pid.has_value());

  auto before = visible_windows(*pid, logs_->path());
  click_button("Delete", card(id));
  ASSERT_TRUE(answer_new_dialog(*pid, before, "Escape", logs_->path()));
  settle_bridge();
  EXPECT_FALSE(assistant_named("Short lived").is_null());

  before = visible_windows(*pid, logs_->path());
  click_button("Delete", card(id));
  ASSERT_TRUE(answer_new_dialog(*pid, before, "Return", logs_->path()));
  ASSERT_EQ(wait_for(card(id) + " === null"), true);
  EXPECT_TRUE(assistant_named("Short lived").is_null());
}

}  // namespace
}  // namespace orvek::test
