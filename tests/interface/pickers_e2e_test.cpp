// End to end: every select of the screens in the real window, in Arabic and in English
// (needs scripts/run-tests). A select draws its chosen label in that option's direction, so
// a label too long for its box keeps its start and loses its end, whatever the direction of
// the interface; the whole label is the select's tooltip.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interface/program_window.hpp"
#include "support/tiny_model.hpp"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModelKey = "tour-tiny-chat@Q8_0";
constexpr std::string_view kModelLabel = "tour-tiny-chat (Q8_0)";
const std::string kArabicName = "مساعد التخطيط للرحلات الطويلة في عطلة نهاية الأسبوع";
const std::string kEnglishName = "Travel planner for very long weekend trips abroad";

// For every select on the page: its name, the chosen label, the direction that option is
// drawn in, the direction its letters call for (at least half Arabic reads right-to-left),
// and the select's tooltip.
constexpr std::string_view kSelects = R"js(
  const direction = (text) => {
    const letters = [...text].filter((c) => /\p{L}/u.test(c));
    const arabic = letters.filter((c) => c >= '\u0600' && c <= '\u06ff');
    return letters.length > 0 && arabic.length * 2 >= letters.length ? 'rtl' : 'ltr';
  };
  return [...document.querySelectorAll('select')].map((select) => {
    const chosen = select.selectedOptions[0];
    return {
      name: select.getAttribute('aria-label') ?? select.dataset.setting ?? select.closest('label, div')?.textContent ?? '',
      label: chosen.textContent,
      drawn: getComputedStyle(chosen).direction,
      wanted: direction(chosen.textContent),
      title: select.title,
    };
  });
)js";

class PickersEndToEnd : public ProgramWindow {
 protected:
  static void SetUpTestSuite() {
    open_window([](const fs::path& root) {
      fs::create_directories(root / "models");
      fs::copy_file(tiny_model(TinyModel::chat), root / "models" / (std::string(kModelKey) + ".gguf"));
    });
  }
  static void TearDownTestSuite() { close_window(); }

  static nlohmann::json save_assistant(const std::string& name, const nlohmann::json& model) {
    nlohmann::json assistant = invoke_ok("list_assistants")[0];
    assistant["id"] = "";
    assistant["name"] = name;
    assistant["isPreset"] = false;
    assistant["avatar"] = "";
    assistant["modelId"] = model;
    return invoke_ok("save_assistant", {{"assistant", assistant}});
  }

  static void open_conversation(const std::string& id) {
    run("document.querySelector('[data-conversation-id=\"" + id + "\"] button').click(); return null");
    ASSERT_EQ(wait_for("document.querySelector('[data-view=chat] select') !== null"), true);
  }

  // Opens the screen `view` through its navigation button (in the order of the sidebar).
  static void open_screen(const std::string& view, const std::string& ready) {
    const nlohmann::json order = {"assistants", "knowledge", "models", "settings"};
    const auto index = std::find(order.begin(), order.end(), view) - order.begin();
    run("document.querySelectorAll('nav button')[" + std::to_string(index) + "].click(); return null");
    ASSERT_EQ(wait_for("document.querySelector('[data-view=" + view + "] " + ready + "') !== null"), true) << view;
  }

  // The selects of the screen now shown, each checked; returns them for checks of their own.
  static nlohmann::json checked_selects(const std::string& screen) {
    const auto selects = run(std::string(kSelects));
    EXPECT_TRUE(selects.is_array() && !selects.empty()) << screen << ": " << selects;
    for (const auto& select : selects) {
      EXPECT_EQ(select["drawn"], select["wanted"]) << screen << ": " << select;
      EXPECT_EQ(select["title"], select["label"]) << screen << ": " << select;
    }
    return selects;
  }

  static nlohmann::json named(const nlohmann::json& selects, const std::string& name) {
    for (const auto& select : selects) {
      if (select["name"] == name) return select;
    }
    return nullptr;
  }
};

TEST_F(PickersEndToEnd, EverySelectDrawsItsChosenLabelInTheLabelsOwnDirectionWithTheWholeLabelAsTooltip) {
  const auto arabic = save_assistant(kArabicName, std::string(kModelKey));
  const auto english = save_assistant(kEnglishName, nullptr);
  const std::string chosen_model = invoke_ok("create_conversation", {{"assistantId", arabic["id"]}})["id"];
  invoke_ok("set_conversation_model", {{"id", chosen_model}, {"modelId", kModelKey}});
  const std::string default_model = invoke_ok("create_conversation", {{"assistantId", english["id"]}})["id"];
  set_setting("activeModel", std::string(kModelKey));

  for (const std::string language : {"ar", "en"}) {
    SCOPED_TRACE(language);
    set_setting("language", language);
    reload();
    const std::string model_picker = language == "ar" ? "النموذج" : "Model";
    const std::string assistant_picker = language == "ar" ? "المساعد" : "Assistant";

    open_conversation(chosen_model);
    const auto header = checked_selects("chat");
    EXPECT_EQ(named(header, model_picker)["label"], kModelLabel) << header;
    EXPECT_EQ(named(header, model_picker)["drawn"], "ltr") << header;
    EXPECT_EQ(named(header, assistant_picker)["label"], "💬 " + kArabicName) << header;
    EXPECT_EQ(named(header, assistant_picker)["drawn"], "rtl") << header;

    open_conversation(default_model);
    ASSERT_EQ(wait_for("document.querySelector('select[aria-label=\"" + assistant_picker + "\"]').value === " +
                       english["id"].dump()),
              true);
    checked_selects("chat, default model");

    open_screen("knowledge", "select");
    checked_selects("knowledge");
    open_screen("models", "select");
    checked_selects("models");
    open_screen("settings", "select");
    checked_selects("settings");

    open_screen("assistants", "[data-assistant-id]");
    run("document.querySelector('[data-assistant-id=\"" + arabic["id"].get<std::string>() +
        "\"] button[aria-label=\"" + (language == "ar" ? "تعديل" : "Edit") + "\"]').click(); return null");
    ASSERT_EQ(wait_for("document.querySelector('[role=dialog] select') !== null"), true);
    const auto editor = checked_selects("assistant editor");
    EXPECT_EQ(editor[0]["label"], kModelLabel) << editor;
    run("document.querySelector('[data-modal-close]').click(); return null");
    ASSERT_EQ(wait_for("document.querySelector('[role=dialog]') === null"), true);
  }
}

// At the window's smallest size the header's pickers keep their narrow width, so that they
// and the conversation's title stay inside the window with a long assistant name.
TEST_F(PickersEndToEnd, AtTheSmallestWindowTheHeaderKeepsThePickersAndTheTitleInside) {
  const auto arabic = save_assistant(kArabicName, std::string(kModelKey));
  const std::string id = invoke_ok("create_conversation", {{"assistantId", arabic["id"]}})["id"];
  invoke_ok("set_conversation_model", {{"id", id}, {"modelId", kModelKey}});
  session_->post("/window/rect", {{"width", 820}, {"height", 560}});
  for (const std::string language : {"ar", "en"}) {
    SCOPED_TRACE(language);
    set_setting("language", language);
    reload();
    open_conversation(id);
    const auto header = run(R"js(
      const header = document.querySelector('[data-view=chat] header');
      const inside = (element) => {
        const box = element.getBoundingClientRect();
        return box.left >= 0 && box.right <= window.innerWidth && box.width > 0;
      };
      return {
        selects: [...header.querySelectorAll('select')].map(inside),
        title: inside(header.querySelector('h1')),
        widest: Math.max(...[...header.querySelectorAll('select')].map((select) => select.offsetWidth)),
      };
    )js");
    EXPECT_EQ(header["selects"], (nlohmann::json{true, true})) << header;
    EXPECT_EQ(header["title"], true) << header;
    EXPECT_LE(header["widest"].get<int>(), 128) << header;
  }
  session_->post("/window/rect", {{"width", 1200}, {"height", 800}});
}

}  // namespace
}  // namespace orvek::test
