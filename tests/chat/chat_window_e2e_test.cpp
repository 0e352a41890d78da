// The chat commands called from the page in the real window (WebKitWebDriver under Xvfb,
// the real keyring, a fresh test profile). Needs scripts/run-tests.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_profile.hpp"
#include "support/tiny_model.hpp"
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
const std::vector<std::string> kAssistantKeys = {"id",      "name",        "description", "avatar",    "systemPrompt",
                                                 "modelId", "temperature", "topP",        "maxTokens", "useKnowledge",
                                                 "tools",   "isPreset",    "createdAt",   "updatedAt"};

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

  const nlohmann::json mine = {
      {"name", "مساعدي"}, {"temperature", 1}, {"topP", 0.9}, {"maxTokens", 256}, {"tools", {"web"}}};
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

// Starts a reply command in the page with a channel; its events and its outcome collect in
// window.__reply, which the test reads with reply_outcome.
void start_reply(WebDriverSession& session, const std::string& command, const nlohmann::json& arguments) {
  session.execute_async(
      "const done = arguments[arguments.length - 1];"
      "const events = [];"
      "const id = window.__ORVEK__.registerCallback(e => events.push(e));"
      "window.__reply = {events, settled: false};"
      "window.__ORVEK__.invoke(arguments[0], Object.assign({onEvent: '__CHANNEL__:' + id}, arguments[1]))"
      "  .then(v => { window.__reply.answer = v; window.__reply.settled = true; },"
      "        e => { window.__reply.error = e; window.__reply.settled = true; });"
      "done(null);",
      {command, arguments});
}

// The reply's outcome once it settled and its channel ended: {answer | error, events}.
nlohmann::json reply_outcome(WebDriverSession& session) {
  return session.wait_for(
      "(r => r?.settled && r.events.length > 0 && 'end' in r.events[r.events.length - 1] ? r : null)(window.__reply)",
      std::chrono::minutes(5));
}

// The events' messages as the page got them, checked to come in index order.
std::vector<nlohmann::json> messages_of(const nlohmann::json& reply) {
  std::vector<nlohmann::json> messages;
  for (const auto& envelope : reply["events"]) {
    if (envelope.contains("end")) {
      EXPECT_EQ(envelope["index"], messages.size());
    } else {
      EXPECT_EQ(envelope["index"], messages.size());
      messages.push_back(envelope["message"]);
    }
  }
  return messages;
}

// A reply's events in the order chat events come: the user message (sends only), the
// status stages, the streamed pieces after one "generating", and one final event.
void expect_reply_order(const std::vector<nlohmann::json>& events, bool sent, const std::string& final_type) {
  ASSERT_FALSE(events.empty());
  std::size_t at = 0;
  if (sent) {
    ASSERT_EQ(events[at]["type"], "userMessage");
    EXPECT_EQ(events[at]["message"]["role"], "user");
    ++at;
  }
  while (at < events.size() && events[at]["type"] == "status" && events[at]["stage"] != "generating") ++at;
  if (final_type != "error" || events.size() - at > 1) {
    ASSERT_LT(at, events.size());
    EXPECT_EQ(events[at], nlohmann::json({{"type", "status"}, {"stage", "generating"}}));
    ++at;
    for (; at + 1 < events.size(); ++at) {
      EXPECT_TRUE(events[at]["type"] == "content" || events[at]["type"] == "reasoning") << events[at];
    }
  }
  ASSERT_EQ(at, events.size() - 1);
  EXPECT_EQ(events[at]["type"], final_type) << events[at];
}

// Send, stop and regenerate against the real engine and the tiny chat model, whose sampled
// words are random: the order of the events and what is stored are checked, not the words.
TEST(ChatInTheWindow, SendStopAndRegenerateWithTheRealEngine) {
  TempDir dir;
  TempDir logs;
  const fs::path root = marked_test_profile(dir.path());
  std::filesystem::create_directories(root / "models");
  std::filesystem::copy_file(tiny_model(TinyModel::chat), root / "models" / "tiny-chat@Q8_0.gguf");
  WebDriverSession session(kProgram, {"ORVEK_PROFILE=test", "ORVEK_DATA_DIR=" + root.string()}, logs.path());
  ASSERT_TRUE(session.open()) << session.failure();
  ASSERT_TRUE(session.invoke("set_setting", {{"key", "activeModel"}, {"value", "tiny-chat@Q8_0"}}).contains("ok"));
  // Few engine threads: on a busy machine many spinning threads slow the tiny model to a crawl.
  ASSERT_TRUE(session.invoke("set_setting", {{"key", "threads"}, {"value", "2"}}).contains("ok"));
  // Short answers keep the page's work small; a long one leaves time to stop it.
  // The long one answers greedily, line feeds to its full length, so it is still streaming
  // when it is stopped.
  const auto assistant = [&](int max_tokens, double temperature) -> std::string {
    const nlohmann::json fields = {
        {"name", "n"}, {"temperature", temperature}, {"topP", 0.95}, {"maxTokens", max_tokens}};
    return session.invoke("save_assistant", {{"assistant", fields}})["ok"]["id"];
  };
  const std::string brief = assistant(48, 0.8);
  const std::string lengthy = assistant(4000, 0);
  const std::string id = session.invoke("create_conversation", {{"assistantId", brief}})["ok"]["id"];

  start_reply(session, "send_message", {{"conversationId", id}, {"content", "  مرحبا، كيف حالك؟ \n"}});
  const auto sent = reply_outcome(session);
  ASSERT_TRUE(sent.contains("answer")) << sent;
  EXPECT_TRUE(sent["answer"].is_null());
  const auto sent_events = messages_of(sent);
  expect_reply_order(sent_events, true, "done");
  EXPECT_EQ(sent_events[0]["message"]["content"], "مرحبا، كيف حالك؟");
  EXPECT_EQ(sent_events[1], nlohmann::json({{"type", "status"}, {"stage", "loading_model"}}));
  const auto& reply = sent_events.back()["message"];
  EXPECT_EQ(reply["role"], "assistant");
  EXPECT_TRUE(reply["tokensPerSec"].is_number());
  EXPECT_FALSE(reply.contains("webQuery"));

  // Stopped after its first piece: cancelled, nothing stored beyond the question.
  session.invoke("set_conversation_assistant", {{"id", id}, {"assistantId", lengthy}});
  start_reply(session, "send_message", {{"conversationId", id}, {"content", "اكتب قصة طويلة"}});
  ASSERT_EQ(session.wait_for("window.__reply.events.some(e => ['content', 'reasoning'].includes(e.message?.type))",
                             std::chrono::minutes(3)),
            true);
  EXPECT_EQ(session.invoke("stop_generation", {{"conversationId", id}})["ok"], true);
  const auto stopped = reply_outcome(session);
  ASSERT_TRUE(stopped.contains("error")) << stopped;
  EXPECT_EQ(stopped["error"], nlohmann::json({{"code", "cancelled"}, {"message", "cancelled: generation cancelled"}}));
  expect_reply_order(messages_of(stopped), true, "error");
  EXPECT_EQ(messages_of(stopped).back()["code"], "cancelled");
  auto stored = session.invoke("get_messages", {{"conversationId", id}})["ok"];
  ASSERT_EQ(stored.size(), 3u) << stored;
  EXPECT_EQ(stored[2]["role"], "user");
  EXPECT_EQ(session.invoke("stop_generation", {{"conversationId", id}})["ok"], false);

  // Regenerating answers the last question without storing it again.
  session.invoke("set_conversation_assistant", {{"id", id}, {"assistantId", brief}});
  start_reply(session, "regenerate_message", {{"conversationId", id}});
  const auto regenerated = reply_outcome(session);
  ASSERT_TRUE(regenerated.contains("answer")) << regenerated;
  const auto regenerated_events = messages_of(regenerated);
  expect_reply_order(regenerated_events, false, "done");
  stored = session.invoke("get_messages", {{"conversationId", id}})["ok"];
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[3], regenerated_events.back()["message"]);
  EXPECT_EQ(session.invoke("list_conversations")["ok"][0]["title"], "مرحبا، كيف حالك؟");
}

}  // namespace
}  // namespace orvek::test
