// The assistant and tool commands through the command table on a real profile.
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "chat_fixture.hpp"

namespace orvek::test {
namespace {

using nlohmann::json;
// The whole answer a command gives when it succeeds with a null value; the delete tests compare
// against it so that any extra payload or an error fails them.
const json kNull = {{"ok", nullptr}};

// The four keys save_assistant cannot do without, plus what a case adds or replaces.
json assistant(json changes = json::object()) {
  // Only the four required keys are set here, so each case sees exactly which defaults and
  // refusals come from its own changes. `update` overwrites keys that are already present. For
  // example, `assistant({{"name", 5}})` keeps temperature 0.5, topP 0.8 and maxTokens 512 and only
  // swaps the name for a number.
  json value = {{"name", "مساعدي"}, {"temperature", 0.5}, {"topP", 0.8}, {"maxTokens", 512}};
  value.update(changes);
  return value;
}

// Checks that an id has the random-UUID layout: lowercase hex, version nibble 4, and a variant
// nibble of 8, 9, a or b. `regex_match` must cover the whole string, so surrounding text fails the
// check. The pattern is static, so it is compiled once for all calls.
bool is_uuid_v4(const std::string& id) {
  static const std::regex pattern("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, pattern);
}

class AssistantCommands : public ChatCommands {
 protected:
  // Wraps the value under the `assistant` argument, which is the only argument `save_assistant`
  // reads in these tests.
  json save(const json& value) { return ok("save_assistant", {{"assistant", value}}); }
  // Returns the listed entry with this id, or JSON null when no entry has it; callers use
  // `is_null()` to prove an assistant is absent.
  json listed(const std::string& id) {
    for (const json& entry : ok("list_assistants")) {
      if (entry["id"] == id) return entry;
    }
    return nullptr;
  }
  // Joins every listed id with a trailing space, so a single string comparison checks both
  // membership and order, e.g. "orvek proofreader translator writer docs ".
  std::string ids_listed() {
    std::string ids;
    for (const json& entry : ok("list_assistants")) ids += entry["id"].get<std::string>() + " ";
    return ids;
  }
};

TEST_F(AssistantCommands, TheArgumentIsReadStrictlyAndARefusalStoresNothing) {
  const std::string prefix = "invalid args `assistant` for command `save_assistant`: ";
  const struct {
    const char* name;
    json value;  // parsed from text, so 7.0 and 1e3 stay floating-point as the bridge reads them
    std::string reason;
  } cases[] = {
      {"no name", json::parse(R"({"temperature":0.5,"topP":0.8,"maxTokens":1})"), "missing field `name`"},
      {"no temperature", json::parse(R"({"name":"n","topP":0.8,"maxTokens":1})"), "missing field `temperature`"},
      {"no topP", json::parse(R"({"name":"n","temperature":0.5,"maxTokens":1})"), "missing field `topP`"},
      {"no maxTokens", json::parse(R"({"name":"n","temperature":0.5,"topP":0.8})"), "missing field `maxTokens`"},
      {"name a number", assistant({{"name", 5}}), "invalid type for field `name`: number, expected a string"},
      {"description null", assistant({{"description", nullptr}}),
       "invalid type for field `description`: null, expected a string"},
      {"id a number", assistant({{"id", 1}}), "invalid type for field `id`: number, expected a string"},
      {"modelId a boolean", assistant({{"modelId", false}}),
       "invalid type for field `modelId`: boolean, expected a string or null"},
      {"temperature a string", assistant({{"temperature", "0.5"}}),
       "invalid type for field `temperature`: string, expected a number"},
      {"topP null", assistant({{"topP", nullptr}}), "invalid type for field `topP`: null, expected a number"},
      {"maxTokens 1.5", assistant({{"maxTokens", json::parse("1.5")}}),
       "invalid type for field `maxTokens`: number, expected a signed 64-bit integer without a fraction or an exponent"},
      {"maxTokens 7.0", assistant({{"maxTokens", json::parse("7.0")}}),
       "invalid type for field `maxTokens`: number, expected a signed 64-bit integer without a fraction or an exponent"},
      {"maxTokens 1e3", assistant({{"maxTokens", json::parse("1e3")}}),
       "invalid type for field `maxTokens`: number, expected a signed 64-bit integer without a fraction or an exponent"},
      {"maxTokens past 64 bits", assistant({{"maxTokens", json::parse("9223372036854775808")}}),
       "invalid type for field `maxTokens`: number, expected a signed 64-bit integer without a fraction or an exponent"},
      {"createdAt 1.0", assistant({{"createdAt", json::parse("1.0")}}),
       "invalid type for field `createdAt`: number, expected a signed 64-bit integer without a fraction or an exponent"},
      {"updatedAt a string", assistant({{"updatedAt", "1"}}),
       "invalid type for field `updatedAt`: string, expected a signed 64-bit integer without a fraction or an exponent"},
      {"useKnowledge 1", assistant({{"useKnowledge", 1}}), "invalid type for field `useKnowledge`: number, expected a boolean"},
      {"isPreset a string", assistant({{"isPreset", "true"}}), "invalid type for field `isPreset`: string, expected a boolean"},
      {"tools a string", assistant({{"tools", "web"}}), "invalid type for field `tools`: string, expected an array of strings"},
      {"tools holding a number", assistant({{"tools", {"web", 1}}}),
       "invalid type for field `tools`: array, expected an array of strings"},
      {"a string", "assistant", "invalid type: string, expected struct Assistant"},
      {"an array", json::array({"n", 0.5, 0.8, 1}), "invalid type: array, expected struct Assistant"},
  };
  // Each malformed value must be refused with the exact text: the shared prefix names the argument
  // and command, and the reason names the field and what was found against what was expected.
  for (const auto& c : cases) {
    EXPECT_EQ(rig.call("save_assistant", {{"assistant", c.value}}), (json{{"err", prefix + c.reason}})) << c.name;
  }
  // A missing `assistant` argument is reported with a different reason from a present but
  // malformed one.
  EXPECT_EQ(rig.call("save_assistant", json::object()),
            (json{{"err", prefix + "missing required key assistant"}}));
  // Five rows are the seeded presets, so no refused call stored anything, not even partially.
  EXPECT_EQ(count("SELECT count(*) FROM assistants"), 5);
}

// Duplicate keys can only be tested through raw text, because a json object built in C++ keeps
// just one value per key. The text path is the one that must notice the repeat.
TEST_F(AssistantCommands, AKeyGivenTwiceInThePagesTextIsRefusedAndNothingIsStored) {
  const std::string prefix = "invalid args `assistant` for command `save_assistant`: ";
  const auto message = [](const std::string& fields) {
    return R"({"cmd":"save_assistant","args":{"assistant":{)" + fields + "}}}";
  };
  // The name is left out here so that each case supplies it, sometimes twice.
  const std::string required = R"("temperature":0.5,"topP":0.8,"maxTokens":1)";
  const struct {
    const char* name;
    std::string fields;
    std::string reason;
  } cases[] = {
      {"name", R"("name":"first","name":"second",)" + required, "duplicate field `name`"},
      {"maxTokens", R"("name":"n","maxTokens":5,)" + required, "duplicate field `maxTokens`"},
      {"id", R"("id":"","name":"n","id":"x",)" + required, "duplicate field `id`"},
      {"an unknown key", R"("name":"n","extra":1,"extra":2,)" + required, "duplicate field `extra`"},
      {"the first to repeat", R"("tools":[],"name":"n","useKnowledge":true,"useKnowledge":false,"tools":[],)" + required,
       "duplicate field `useKnowledge`"},
  };
  // In the "the first to repeat" case, both `tools` and `useKnowledge` repeat. The second
  // `useKnowledge` comes earlier in the text, so it is the one reported: the refusal names the
  // first key whose second occurrence is reached.
  for (const auto& c : cases) {
    EXPECT_EQ(rig.call_text(message(c.fields)), (json{{"err", prefix + c.reason}})) << c.name;
  }
  EXPECT_EQ(count("SELECT count(*) FROM assistants"), 5);

  // The same path takes the keys once each.
  const json saved = rig.call_text(message(R"("name":"once",)" + required));
  EXPECT_EQ(saved["ok"]["name"], "once") << saved;
  // The accepted save adds exactly one row on top of the five presets.
  EXPECT_EQ(count("SELECT count(*) FROM assistants"), 6);
}

// A key given twice anywhere in the message is refused, not only directly inside an argument
// object: JSON keeps one of the two, and which one the page meant cannot be known.
TEST_F(AssistantCommands, AKeyGivenTwiceAnywhereInTheMessageIsRefusedAndNothingIsStored) {
  const std::string fields = R"("name":"n","temperature":0.5,"topP":0.8,"maxTokens":1)";
  // Builds the refusal for a repeat inside an argument. The first placeholder is the argument
  // holding the repeat, which need not be `assistant`.
  const auto refusal = [](const std::string& argument, const std::string& key) {
    return "invalid args `" + argument + "` for command `save_assistant`: duplicate field `" + key + "`";
  };
  const struct {
    const char* name;
    std::string text;
    std::string refusal;
  } cases[] = {
      {"the argument given twice",
       R"({"cmd":"save_assistant","args":{"assistant":{"name":"x"},"assistant":{)" + fields + "}}}",
       refusal("assistant", "assistant")},
      {"a key inside an array element",
       R"({"cmd":"save_assistant","args":{"assistant":{"extra":[{"k":1,"k":2}],)" + fields + "}}}",
       refusal("assistant", "k")},
      {"a key one level deeper",
       R"({"cmd":"save_assistant","args":{"assistant":{"extra":{"n":{"k":1,"k":2}},)" + fields + "}}}",
       refusal("assistant", "k")},
      {"a key in an argument the command does not read",
       R"({"cmd":"save_assistant","args":{"other":{"k":1,"k":2},"assistant":{)" + fields + "}}}",
       refusal("other", "k")},
      {"the first repeat in the text", R"({"cmd":"save_assistant","args":{"assistant":{"extra":{"j":1,"j":2},)" +
                                           fields + R"(},"other":{"k":1,"k":2}}})",
       refusal("assistant", "j")},
      {"the command given twice",
       R"({"cmd":"list_assistants","cmd":"save_assistant","args":{"assistant":{)" + fields + "}}}",
       "malformed bridge message: duplicate field `cmd`"},
      {"the arguments given twice",
       R"({"cmd":"save_assistant","args":{},"args":{"assistant":{)" + fields + "}}}",
       "malformed bridge message: duplicate field `args`"},
  };
  // Repeats are refused wherever they sit: in the argument list, inside arrays, in nested objects,
  // or in an argument the command ignores. Repeats of `cmd` or `args` at the top level are refused
  // as a malformed message instead.
  for (const auto& c : cases) {
    EXPECT_EQ(rig.call_text(c.text), (json{{"err", c.refusal}})) << c.name;
  }
  EXPECT_EQ(count("SELECT count(*) FROM assistants"), 5);
}

TEST_F(AssistantCommands, IntegersAtTheEdgesOfSixtyFourBitsAndUnknownKeysAreTaken) {
  // Both ends of the signed 64-bit range are accepted. `MaxTokens` differs from `maxTokens` only
  // in case, so it is an unknown key rather than a repeat and is ignored along with `extra`.
  const json saved = save(assistant({{"maxTokens", json::parse("-9223372036854775808")},
                                     {"createdAt", json::parse("9223372036854775807")},
                                     {"MaxTokens", "ignored"},
                                     {"extra", {{"nested", {1, 2}}}}}));
  // INT64_MIN comes back unchanged, so there is no range check on maxTokens beyond fitting in 64
  // bits.
  EXPECT_EQ(saved["maxTokens"], INT64_MIN);
  EXPECT_EQ(saved["createdAt"], saved["updatedAt"]);  // an empty id takes the current time
}

TEST_F(AssistantCommands, ANewAssistantGetsAUuidEqualTimesAndIsNeverAPreset) {
  // Milliseconds since the epoch, taken before the call. A createdAt at or above this proves the
  // submitted 5 and 6 were replaced by the current time.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // An empty id makes the save create a new assistant, so the submitted isPreset and timestamps
  // must all be overridden.
  const json saved = save(assistant({{"id", ""}, {"isPreset", true}, {"createdAt", 5}, {"updatedAt", 6}}));
  const std::string id = saved["id"];
  EXPECT_TRUE(is_uuid_v4(id)) << id;
  EXPECT_EQ(saved["createdAt"], saved["updatedAt"]);
  EXPECT_GE(saved["createdAt"].get<std::int64_t>(), before);
  EXPECT_EQ(saved["isPreset"], false);
  // The stored row is checked directly: new assistants get sort_order 100 and is_preset 0.
  EXPECT_EQ(text("SELECT sort_order || ' ' || is_preset FROM assistants WHERE id = '" + id + "'"), "100 0");
  // The new assistant is listed after all five presets.
  EXPECT_EQ(ids_listed(), "orvek proofreader translator writer docs " + id + " ");
  // The list must report exactly what the save answered.
  EXPECT_EQ(listed(id), saved);
}

TEST_F(AssistantCommands, MissingOptionalKeysTakeTheirDefaultsAndNumbersKeepTheirForm) {
  // Integer temperature and topP are given to show they are returned as floating-point numbers.
  const json saved = save(assistant({{"temperature", 2}, {"topP", 1}}));
  EXPECT_EQ(saved["description"], "");
  EXPECT_EQ(saved["avatar"], "");
  EXPECT_EQ(saved["systemPrompt"], "");
  EXPECT_TRUE(saved["modelId"].is_null());
  EXPECT_EQ(saved["useKnowledge"], false);
  EXPECT_EQ(saved["tools"], json::array());
  // `dump()` tells 2.0 apart from 2, which `==` on json would not. The value is also stored in
  // SQLite as real, as checked below.
  EXPECT_EQ(saved["temperature"].dump(), "2.0");
  EXPECT_EQ(saved["topP"].dump(), "1.0");
  const std::string where = " FROM assistants WHERE id = '" + saved["id"].get<std::string>() + "'";
  // Tools are stored as JSON text, so an empty list becomes "[]".
  EXPECT_EQ(text("SELECT tools" + where), "[]");
  EXPECT_EQ(text("SELECT typeof(temperature)" + where), "real");

  // A negative temperature and zero maxTokens are accepted, so neither field is range-checked on
  // save.
  const json full = save(assistant({{"modelId", "m@Q4_K_M"}, {"tools", {"web", "بحث"}}, {"useKnowledge", true},
                                    {"systemPrompt", "كن موجزاً"}, {"temperature", -1.5}, {"maxTokens", 0}}));
  // The stored tools text keeps non-ASCII names unescaped, byte for byte as given.
  EXPECT_EQ(text("SELECT tools FROM assistants WHERE id = '" + full["id"].get<std::string>() + "'"),
            R"(["web","بحث"])");
  EXPECT_EQ(full["tools"], (json{"web", "بحث"}));
  EXPECT_EQ(full["modelId"], "m@Q4_K_M");
  EXPECT_EQ(full["useKnowledge"], true);
  EXPECT_EQ(full["temperature"], -1.5);
  EXPECT_EQ(full["maxTokens"], 0);
}

TEST_F(AssistantCommands, AnEditedPresetKeepsItsFlagPlaceAndCreationTime) {
  const json writer = listed("writer");
  // The pause makes a strictly later updatedAt observable when timestamps have millisecond
  // resolution.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  json edited = writer;
  edited["name"] = "كاتبي";
  // Both a false isPreset and a different createdAt are submitted; the save must ignore both for
  // an existing preset.
  edited["isPreset"] = false;
  edited["createdAt"] = 1;
  const json saved = save(edited);
  EXPECT_EQ(saved["name"], "كاتبي");
  EXPECT_EQ(saved["isPreset"], true);
  EXPECT_EQ(saved["createdAt"], writer["createdAt"]);
  EXPECT_GT(saved["updatedAt"].get<std::int64_t>(), writer["updatedAt"].get<std::int64_t>());
  EXPECT_EQ(ids_listed(), "orvek proofreader translator writer docs ");
  // The edited preset keeps sort_order 3, the fourth place that `ids_listed` shows.
  EXPECT_EQ(count("SELECT sort_order FROM assistants WHERE id = 'writer'"), 3);
}

TEST_F(AssistantCommands, AnUnknownIdIsInsertedUnderItWithTheSubmittedCreationTime) {
  // An id that matches no row is kept as given rather than replaced by a UUID.
  const json saved = save(assistant({{"id", "mine"}}));
  EXPECT_EQ(saved["id"], "mine");
  // No createdAt was submitted, so the stored value is the field's default of 0, while updatedAt
  // is set to the current time.
  EXPECT_EQ(saved["createdAt"], 0);
  EXPECT_GT(saved["updatedAt"].get<std::int64_t>(), 0);
  EXPECT_EQ(saved["isPreset"], false);
}

TEST_F(AssistantCommands, DeletingKeepsTheDefaultPresetAndTakesAnotherWithItsKnowledge) {
  // Deleting `orvek` answers success yet leaves it in place.
  EXPECT_EQ(rig.call("delete_assistant", {{"id", "orvek"}}), kNull);
  EXPECT_FALSE(listed("orvek").is_null());

  const std::string conversation = ok("create_conversation", {{"assistantId", "docs"}})["id"];
  // The second and third arguments are SQL literals, so one document is tied to the `docs`
  // assistant and the other only to a conversation.
  add_document("ddocs", "NULL", "'docs'");
  add_document("dconv", "'" + conversation + "'", "NULL");
  EXPECT_EQ(rig.call("delete_assistant", {{"id", "docs"}}), kNull);
  EXPECT_TRUE(listed("docs").is_null());
  // The assistant's own document is removed with it, while the conversation's document keeps its
  // rows.
  EXPECT_EQ(rows_of_document("ddocs"), 0);
  EXPECT_EQ(rows_of_document("dconv"), 3);
  // The conversation survives and loses its link to the deleted assistant instead of being
  // removed.
  EXPECT_TRUE(ok("list_conversations")[0]["assistantId"].is_null());

  // An unknown id is not an error.
  EXPECT_EQ(rig.call("delete_assistant", {{"id", "nobody"}}), kNull);
  EXPECT_EQ(ids_listed(), "orvek proofreader translator writer ");
}

TEST_F(AssistantCommands, OneUnreadableRowFailsTheWholeList) {
  // SQLite lets a text value sit in the temperature column, which produces a row the list cannot
  // read.
  exec("UPDATE assistants SET temperature = 'warm' WHERE id = 'docs';");
  const json answer = rig.call("list_assistants");
  // The list does not skip the bad row; the whole call fails with a `db` error code.
  ASSERT_TRUE(answer.contains("err")) << answer;
  EXPECT_EQ(answer["err"]["code"], "db");
}

TEST_F(AssistantCommands, ThePresetsAreServedAsSeeded) {
  const struct {
    const char* id;
    const char* name;
    const char* avatar;
    double temperature;
    bool use_knowledge;
    const char* description;
    const char* system_prompt;
    // The expected UTF-8 byte length of the prompt. It catches changes that are hard to see, such
    // as a swapped character or different spacing.
    std::size_t prompt_bytes;
  } presets[] = {
      {"orvek", "أورفيك", "✨", 0.7, false, "مساعد عام للأسئلة اليومية والكتابة والتفكير.",
       "أنت «أورفيك»، مساعد ذكي يعمل محلياً على جهاز المستخدم دون إنترنت. أجب بالعربية الفصحى الواضحة افتراضياً، "
       "وإذا كتب المستخدم بلهجة خليجية فجاره بها بأسلوب طبيعي. إذا كتب المستخدم بلغة أخرى فأجب بلغته. كن دقيقاً "
       "ومختصراً، واستخدم تنسيق Markdown عند الحاجة. إذا لم تكن متأكداً من معلومة فصرّح بذلك ولا تختلق.",
       546},
      {"proofreader", "المدقق اللغوي", "📝", 0.2, false, "يصحح الأخطاء الإملائية والنحوية ويحسّن الصياغة.",
       "أنت مدقق لغوي عربي محترف. عند تلقي نص: ١) أعد كتابة النص مصححاً إملائياً ونحوياً مع الحفاظ على معناه "
       "وأسلوب كاتبه. ٢) ثم اذكر قائمة مختصرة بأهم التصحيحات وسببها. لا تضف معلومات جديدة إلى النص.",
       343},
      {"translator", "المترجم", "🌐", 0.2, false, "ترجمة دقيقة بين العربية والإنجليزية.",
       "أنت مترجم محترف بين العربية والإنجليزية. إذا كان النص بالعربية فترجمه إلى الإنجليزية، وإذا كان بالإنجليزية "
       "فترجمه إلى العربية الفصحى. حافظ على المعنى والنبرة والمصطلحات التقنية، وأعد الترجمة فقط دون شرح إلا إذا طُلب "
       "منك.",
       403},
      {"writer", "كاتب المحتوى", "🖋️", 0.8, false, "يكتب منشورات وإعلانات ورسائل تسويقية للجمهور الخليجي.",
       "أنت كاتب محتوى تسويقي يفهم الجمهور الخليجي والسعودي. اكتب نصوصاً جذابة وواضحة ومناسبة ثقافياً. اسأل عن "
       "الجمهور والمنصة والنبرة إذا لم تكن واضحة. استخدم الفصحى المبسطة افتراضياً، واللهجة الخليجية إذا طلبها "
       "المستخدم.",
       393},
      {"docs", "مساعد المستندات", "📚", 0.3, true, "يجيب من ملفاتك المرفقة مع ذكر المصادر.",
       "أنت مساعد يجيب عن الأسئلة اعتماداً على المستندات التي يزودك بها المستخدم. اعتمد على المقتطفات المرفقة فقط، "
       "واذكر رقم المصدر بين قوسين مربعين مثل [1]. إذا لم تجد الإجابة في المستندات فقل ذلك بوضوح.",
       353},
  };
  const json served = ok("list_assistants");
  ASSERT_EQ(served.size(), 5u);
  // Every preset shares one seeding time, and createdAt equals updatedAt for each; the first
  // entry's time serves as the expected value for all.
  const json seeded_at = served[0]["createdAt"];
  // Comparing by index also checks the order, from `orvek` first to `docs` last.
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& preset = presets[i];
    const json& entry = served[i];
    SCOPED_TRACE(preset.id);
    EXPECT_EQ(std::string(preset.system_prompt).size(), preset.prompt_bytes);
    EXPECT_EQ(entry, (json{{"id", preset.id},
                           {"name", preset.name},
                           {"description", preset.description},
                           {"avatar", preset.avatar},
                           {"systemPrompt", preset.system_prompt},
                           {"modelId", nullptr},
                           {"temperature", preset.temperature},
                           {"topP", 0.9},
                           {"maxTokens", 1024},
                           {"useKnowledge", preset.use_knowledge},
                           {"tools", json::array()},
                           {"isPreset", true},
                           {"createdAt", seeded_at},
                           {"updatedAt", seeded_at}}));
  }
}

// A minimal tool whose name sets its description, so the listing can be checked for which tool
// supplied which entry.
class NamedTool : public Tool {
 public:
  explicit NamedTool(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return "يفعل " + name_; }
  // Every instance returns the same schema, which lets the test compare both entries against one
  // value.
  nlohmann::ordered_json parameters() const override {
    return {{"type", "object"}, {"properties", {{"q", {{"type", "string"}}}}}};
  }

 private:
  std::string name_;
};

TEST_F(AssistantCommands, ListToolsWalksTheRegistryInKeyOrder) {
  // With no tools registered, the list is an empty array rather than null or an error.
  EXPECT_EQ(rig.call("list_tools"), (json{{"ok", json::array()}}));
  // `zeta` is added before `alpha`, so an answer starting with `alpha` shows the listing follows
  // key order, not insertion order.
  state->tools.emplace("zeta", std::make_shared<NamedTool>("zeta"));
  state->tools.emplace("alpha", std::make_shared<NamedTool>("alpha"));
  const json parameters = {{"type", "object"}, {"properties", {{"q", {{"type", "string"}}}}}};
  EXPECT_EQ(ok("list_tools"), (json{{{"name", "alpha"}, {"description", "يفعل alpha"}, {"parameters", parameters}},
                                    {{"name", "zeta"}, {"description", "يفعل zeta"}, {"parameters", parameters}}}));
}

}  // namespace
}  // namespace orvek::test
