// The conversation commands through the command table on a real profile.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "chat_fixture.hpp"
#include "db/repo/chat_repository.hpp"

namespace orvek::test {
namespace {

using nlohmann::json;
// The whole answer of a command that succeeded with a null value. Rename, the setters and delete
// answer it for known and unknown ids alike, so a match says nothing about whether a row changed;
// the tests read the table for that.
const json kNull = {{"ok", nullptr}};

class ConversationCommands : public ChatCommands {
 protected:
  json create(json arguments = json::object()) { return ok("create_conversation", std::move(arguments)); }
  // Goes through the fixture's text, so a NULL title comes back as "<null>" and a failed query as
  // "<error>", never as an empty string.
  std::string title_of(const std::string& id) { return text("SELECT title FROM conversations WHERE id = '" + id + "'"); }
  // Ids in the order list_conversations answers them, each followed by a space; two conversations
  // b then a give "b a ".
  std::string ids_listed() {
    std::string ids;
    for (const json& conversation : ok("list_conversations")) ids += conversation["id"].get<std::string>() + " ";
    return ids;
  }
  // Created at least a millisecond after anything before it.
  json create_later() {
    // Three milliseconds leave a margin over the one millisecond needed, so this row cannot share
    // a timestamp with anything created before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return create();
  }
};

// Both an absent assistantId and an explicit null fall back to "orvek"; the stored column is
// checked too, not only the answer.
TEST_F(ConversationCommands, CreateStoresTheGivenAssistantOrTheDefaultNeverNull) {
  const struct {
    json arguments;
    std::string assistant;
  } cases[] = {
      {json::object(), "orvek"},
      {{{"assistantId", nullptr}}, "orvek"},
      {{{"assistantId", "writer"}}, "writer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const json created = create(c.arguments);
    // Only the length of the id is checked, not its characters.
    EXPECT_EQ(created["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(created["title"], "");
    EXPECT_EQ(created["assistantId"], c.assistant);
    EXPECT_TRUE(created["modelId"].is_null());
    EXPECT_EQ(created["webSearch"], false);
    // On a fresh conversation both timestamps carry the same value.
    EXPECT_EQ(created["createdAt"], created["updatedAt"]);
    EXPECT_EQ(text("SELECT assistant_id FROM conversations WHERE id = '" + created["id"].get<std::string>() + "'"),
              c.assistant);
  }
  // Each case stores one row, so three calls leave three conversations.
  EXPECT_EQ(count("SELECT count(*) FROM conversations"), 3);
}

// The unknown assistant reaches the insert, and SQLite's foreign key message comes back behind the
// "database: " prefix with code "db".
TEST_F(ConversationCommands, CreateWithAnUnknownAssistantFailsOnTheForeignKeyAndStoresNothing) {
  const json answer = rig.call("create_conversation", {{"assistantId", "nobody"}});
  ASSERT_TRUE(answer.contains("err")) << answer;
  EXPECT_EQ(answer["err"]["code"], "db");
  EXPECT_EQ(answer["err"]["message"], "database: FOREIGN KEY constraint failed");
  EXPECT_EQ(count("SELECT count(*) FROM conversations"), 0);
}

// Trimming follows Unicode White_Space: U+3000, U+00A0, U+0085, U+2028 and U+202F go at the ends,
// while the double space inside a title stays.
TEST_F(ConversationCommands, RenameTrimsWhiteSpaceAtBothEndsAndKeepsTheInside) {
  const std::string id = create()["id"];
  const struct {
    std::string sent;
    std::string stored;
  } cases[] = {
      {"\u3000\u00A0\u0085\n  مرحبا  بك\r\n\t\u3000", "مرحبا  بك"},
      {"   ", ""},
      {"\n\u2028\u202F", ""},
      {"\u200Bعنوان\uFEFF", "\u200Bعنوان\uFEFF"},  // neither is White_Space
      {"a b", "a b"},
  };
  for (const auto& c : cases) {
    // The same id is renamed once per case, so each case overwrites the previous title before it
    // is read back.
    EXPECT_EQ(rig.call("rename_conversation", {{"id", id}, {"title", c.sent}}), kNull);
    EXPECT_EQ(title_of(id), c.stored) << c.sent;
  }
}

TEST_F(ConversationCommands, UnknownIdsAnswerNullAndChangeNothing) {
  create();
  // Comparing the whole list afterwards also checks that no updatedAt moved.
  const json before = ok("list_conversations");
  EXPECT_EQ(rig.call("rename_conversation", {{"id", "nope"}, {"title", "t"}}), kNull);
  EXPECT_EQ(rig.call("set_conversation_assistant", {{"id", "nope"}, {"assistantId", "writer"}}), kNull);
  EXPECT_EQ(rig.call("set_conversation_model", {{"id", "nope"}, {"modelId", "m@q"}}), kNull);
  EXPECT_EQ(rig.call("set_conversation_web_search", {{"id", "nope"}, {"enabled", true}}), kNull);
  EXPECT_EQ(rig.call("delete_conversation", {{"id", "nope"}}), kNull);
  EXPECT_EQ(ok("list_conversations"), before);
}

TEST_F(ConversationCommands, SettingsAreStoredAsGivenAndServedBack) {
  const std::string id = create()["id"];
  const std::string where = " FROM conversations WHERE id = '" + id + "'";

  EXPECT_EQ(rig.call("set_conversation_web_search", {{"id", id}, {"enabled", true}}), kNull);
  // true is stored as the integer 1.
  EXPECT_EQ(count("SELECT web_search" + where), 1);
  // A stored 2 is also served as true, so reading the flag is not an equality with 1.
  exec("UPDATE conversations SET web_search = 2;");
  EXPECT_EQ(ok("list_conversations")[0]["webSearch"], true);
  EXPECT_EQ(rig.call("set_conversation_web_search", {{"id", id}, {"enabled", false}}), kNull);
  EXPECT_EQ(count("SELECT web_search" + where), 0);

  // The model id is stored as given; it need not name an installed model.
  EXPECT_EQ(rig.call("set_conversation_model", {{"id", id}, {"modelId", "not-installed@Q4_K_M"}}), kNull);
  EXPECT_EQ(ok("list_conversations")[0]["modelId"], "not-installed@Q4_K_M");
  EXPECT_EQ(rig.call("set_conversation_model", {{"id", id}, {"modelId", nullptr}}), kNull);
  // A null model id clears the column to SQL NULL, which the text helper shows as "<null>".
  EXPECT_EQ(text("SELECT model_id" + where), "<null>");

  EXPECT_EQ(rig.call("set_conversation_assistant", {{"id", id}, {"assistantId", "docs"}}), kNull);
  EXPECT_EQ(ok("list_conversations")[0]["assistantId"], "docs");
  // The refused change leaves the earlier "docs" in place rather than clearing it.
  const json refused = rig.call("set_conversation_assistant", {{"id", id}, {"assistantId", "nobody"}});
  EXPECT_EQ(refused["err"]["code"], "db") << refused;
  EXPECT_EQ(text("SELECT assistant_id" + where), "docs");
  // The absent assistantId is treated like null and clears the column.
  EXPECT_EQ(rig.call("set_conversation_assistant", {{"id", id}}), kNull);  // absent counts as null
  EXPECT_TRUE(ok("list_conversations")[0]["assistantId"].is_null());
}

TEST_F(ConversationCommands, OnlyAStoredMessageMovesAConversationToTheTop) {
  const json older = create();
  const json newer = create_later();
  const std::string older_id = older["id"];
  const std::string newer_id = newer["id"];
  EXPECT_EQ(ids_listed(), newer_id + " " + older_id + " ");

  // The pause makes the message's created_at later than both conversations' timestamps.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  // The message is saved through the repository on the test's own connection, not through the
  // command table; the list then takes its updatedAt from the message's created_at.
  auto message = db::save_message(db(), {.conversation_id = older_id, .role = "user", .content = "سؤال"});
  ASSERT_TRUE(message.has_value()) << error_debug(message.error());
  const json listed = ok("list_conversations");
  EXPECT_EQ(listed[0]["id"], older_id);
  EXPECT_EQ(listed[0]["updatedAt"], message->created_at);
  EXPECT_EQ(listed[0]["createdAt"], older["createdAt"]);

  // Had any of the four commands below touched updatedAt, this pause would put newer above older.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  EXPECT_EQ(rig.call("rename_conversation", {{"id", newer_id}, {"title", "جديد"}}), kNull);
  EXPECT_EQ(rig.call("set_conversation_assistant", {{"id", newer_id}, {"assistantId", "writer"}}), kNull);
  EXPECT_EQ(rig.call("set_conversation_model", {{"id", newer_id}, {"modelId", "m@q"}}), kNull);
  EXPECT_EQ(rig.call("set_conversation_web_search", {{"id", newer_id}, {"enabled", true}}), kNull);
  const json after = ok("list_conversations");
  EXPECT_EQ(after[0]["id"], older_id);
  // The renamed and reconfigured conversation keeps the updatedAt it was created with.
  EXPECT_EQ(after[1]["updatedAt"], newer["updatedAt"]);
}

// web_search holds the text 'yes' instead of a number; the list answers a "db" error instead of
// leaving that row out.
TEST_F(ConversationCommands, OneUnreadableRowFailsTheWholeList) {
  create();
  exec("INSERT INTO conversations (id, title, created_at, updated_at, web_search) VALUES ('bad', '', 1, 1, 'yes');");
  const json answer = rig.call("list_conversations");
  ASSERT_TRUE(answer.contains("err")) << answer;
  EXPECT_EQ(answer["err"]["code"], "db");
}

TEST_F(ConversationCommands, DeleteTakesMessagesAndTheConversationsKnowledgeButNotTheAssistants) {
  const std::string id = create({{"assistantId", "docs"}})["id"];
  const std::string other = create()["id"];
  ASSERT_TRUE(db::save_message(db(), {.conversation_id = id, .role = "user", .content = "x"}).has_value());
  ASSERT_TRUE(db::save_message(db(), {.conversation_id = other, .role = "user", .content = "y"}).has_value());
  // The conversation and assistant arguments are SQL literals, so an id is wrapped in quotes and
  // "NULL" passes as is.
  add_document("dconv", "'" + id + "'", "NULL");
  add_document("dassistant", "NULL", "'docs'");
  add_document("dother", "'" + other + "'", "NULL");
  // Three rows: the document, its chunk and its keyword row.
  ASSERT_EQ(rows_of_document("dconv"), 3);

  EXPECT_EQ(rig.call("delete_conversation", {{"id", id}}), kNull);
  EXPECT_EQ(count("SELECT count(*) FROM conversations WHERE id = '" + id + "'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE conversation_id = '" + id + "'"), 0);
  // Only the deleted conversation's document goes; the assistant's document and the other
  // conversation's document keep all three rows.
  EXPECT_EQ(rows_of_document("dconv"), 0);
  EXPECT_EQ(rows_of_document("dassistant"), 3);
  EXPECT_EQ(rows_of_document("dother"), 3);
  // Only the other conversation's message is left.
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
}

// Argument refusals answer a plain string under "err", not the code and message object the bodies
// answer.
TEST_F(ConversationCommands, IllTypedArgumentsAreRefusedByTheShellBeforeTheBody) {
  const struct {
    const char* command;
    json arguments;
    const char* refusal;
  } cases[] = {
      {"create_conversation", {{"assistantId", 5}},
       "invalid args `assistantId` for command `create_conversation`: expected a string"},
      {"rename_conversation", {{"id", "x"}}, "invalid args `title` for command `rename_conversation`: missing required key title"},
      {"set_conversation_web_search", {{"id", "x"}, {"enabled", "yes"}},
       "invalid args `enabled` for command `set_conversation_web_search`: expected a boolean"},
      {"set_conversation_model", {{"modelId", "m"}},
       "invalid args `id` for command `set_conversation_model`: missing required key id"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rig.call(c.command, c.arguments), (json{{"err", c.refusal}})) << c.command;
  }
  // No case reached a body, so nothing was stored.
  EXPECT_EQ(count("SELECT count(*) FROM conversations"), 0);
}

// list_tools still answers an empty list both while a restore runs and after the lock is poisoned.
TEST_F(ConversationCommands, EveryChatCommandButListToolsWaitsOutARestoreAndAPoisonedLock) {
  const std::string id = create()["id"];
  const struct {
    const char* command;
    json arguments;
  } calls[] = {
      {"list_conversations", json::object()},
      {"create_conversation", json::object()},
      {"rename_conversation", {{"id", id}, {"title", "t"}}},
      {"set_conversation_assistant", {{"id", id}, {"assistantId", "writer"}}},
      {"set_conversation_model", {{"id", id}, {"modelId", "m@q"}}},
      {"set_conversation_web_search", {{"id", id}, {"enabled", true}}},
      {"delete_conversation", {{"id", id}}},
      {"list_assistants", json::object()},
      {"save_assistant", {{"assistant", {{"name", "n"}, {"temperature", 1}, {"topP", 1}, {"maxTokens", 1}}}}},
      {"delete_assistant", {{"id", "writer"}}},
  };
  const json busy = {{"err", {{"code", "database_busy"}, {"message", "database_busy: the database is being restored"}}}};
  set_restoring(true);
  // All ten calls get the same busy answer, reads included.
  for (const auto& call : calls) EXPECT_EQ(rig.call(call.command, call.arguments), busy) << call.command;
  EXPECT_EQ(rig.call("list_tools"), (json{{"ok", json::array()}}));
  set_restoring(false);

  const std::string unchanged = "SELECT count(*) FROM conversations WHERE title = '' AND assistant_id = 'orvek' AND "
                                "model_id IS NULL AND web_search = 0";
  // The conversation still has the values it was created with, so the rename, the setters and the
  // delete all changed nothing.
  EXPECT_EQ(count(unchanged), 1);
  // The count of five is taken with save_assistant and delete_assistant both refused.
  EXPECT_EQ(count("SELECT count(*) FROM assistants"), 5);

  // The restore flag is already off, so the poisoned answer below comes from the lock alone.
  state->database.poison();
  const json poisoned = {{"err", {{"code", "error"}, {"message", "database lock poisoned"}}}};
  for (const auto& call : calls) EXPECT_EQ(rig.call(call.command, call.arguments), poisoned) << call.command;
  EXPECT_EQ(rig.call("list_tools"), (json{{"ok", json::array()}}));
}

}  // namespace
}  // namespace orvek::test
