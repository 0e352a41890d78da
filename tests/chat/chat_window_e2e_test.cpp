// The chat commands called from the page in the real window (WebKitWebDriver under Xvfb,
// the real keyring, a fresh test profile). Needs scripts/run-tests.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "support/test_profile.hpp"
#include "support/webdriver_session.hpp"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;
using Ordered = nlohmann::ordered_json;

const fs::path kProgram = fs::path(ORVEK_BUILD_DIR) / "orvekchat";

// The answer as the page received it, parsed back from its own JSON text so that the key
// order the page saw is kept; a refusal as it arrived.
struct PageAnswer {
  Ordered value;
  nlohmann::json refusal;
};

PageAnswer invoke_in_page(WebDriverSession& session, const std::string& command, const nlohmann::json& arguments) {
  const auto answer = session.execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__ORVEK__.invoke(arguments[0], arguments[1])"
      "  .then(v => done({ok: JSON.stringify(v)}), e => done({err: e}));",
      {command, arguments});
  if (!answer.contains("ok")) return {nullptr, answer.value("err", answer)};
  return {Ordered::parse(answer["ok"].get<std::string>()), nullptr};
}

std::vector<std::string> keys_of(const Ordered& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

const std::vector<std::string> kConversationKeys = {"id",        "title",     "assistantId", "modelId",
                                                    "webSearch", "createdAt", "updatedAt"};
const std::vector<std::string> kAssistantKeys = {"id",          "name",        "description", "avatar",  "systemPrompt",
                                                 "modelId",     "temperature", "topP",        "maxTokens",
                                                 "useKnowledge", "tools",      "isPreset",    "createdAt", "updatedAt"};

TEST(ChatInTheWindow, ConversationsAndAssistantsReachThePageWithTheirKeysInOrder) {
  TempDir dir;
  TempDir logs;
  const fs::path root = marked_test_profile(dir.path());
  WebDriverSession session(kProgram, {"ORVEK_PROFILE=test", "ORVEK_DATA_DIR=" + root.string()}, logs.path());
  ASSERT_TRUE(session.open()) << session.failure();

  const PageAnswer created = invoke_in_page(session, "create_conversation", nlohmann::json::object());
  ASSERT_TRUE(created.refusal.is_null()) << created.refusal;
  EXPECT_EQ(keys_of(created.value), kConversationKeys);
  EXPECT_EQ(created.value["assistantId"], "orvek");
  const std::string id = created.value["id"];

  const PageAnswer renamed = invoke_in_page(session, "rename_conversation", {{"id", id}, {"title", " رحلة  العمل\n"}});
  ASSERT_TRUE(renamed.refusal.is_null()) << renamed.refusal;
  EXPECT_TRUE(renamed.value.is_null());

  const PageAnswer listed = invoke_in_page(session, "list_conversations", nlohmann::json::object());
  ASSERT_EQ(listed.value.size(), 1u) << listed.refusal;
  EXPECT_EQ(keys_of(listed.value[0]), kConversationKeys);
  EXPECT_EQ(listed.value[0]["id"], id);
  EXPECT_EQ(listed.value[0]["title"], "رحلة  العمل");

  const nlohmann::json mine = {{"name", "مساعدي"}, {"temperature", 1}, {"topP", 0.9}, {"maxTokens", 256},
                               {"tools", {"web"}}};
  const PageAnswer saved = invoke_in_page(session, "save_assistant", {{"assistant", mine}});
  ASSERT_TRUE(saved.refusal.is_null()) << saved.refusal;
  EXPECT_EQ(keys_of(saved.value), kAssistantKeys);
  EXPECT_EQ(saved.value["name"], "مساعدي");
  EXPECT_EQ(saved.value["tools"], Ordered::array({"web"}));

  const PageAnswer assistants = invoke_in_page(session, "list_assistants", nlohmann::json::object());
  ASSERT_EQ(assistants.value.size(), 6u) << assistants.refusal;
  EXPECT_EQ(assistants.value[0]["id"], "orvek");
  EXPECT_EQ(assistants.value[5], saved.value);

  // A refused argument reaches the page as the shell's plain text.
  const PageAnswer refused = invoke_in_page(session, "save_assistant", {{"assistant", {{"name", "x"}}}});
  EXPECT_EQ(refused.refusal, "invalid args `assistant` for command `save_assistant`: missing field `temperature`");
}

}  // namespace
}  // namespace orvek::test
