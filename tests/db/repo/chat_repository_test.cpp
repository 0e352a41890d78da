/*
 * Exercises the chat repository against the database that RepositoryTest provides; SetUp adds
 * conversation c1 for the orvek preset. The cases cover saving messages directly and through the
 * slot, ordering and strict typing when stored values are read back, reads of conversations and
 * assistants, partial updates, deletes by id, and the busy refusal while restoring.
 */
#include "db/repo/chat_repository.hpp"

#include <gtest/gtest.h>

#include "../db_fixtures.hpp"
#include "repo_fixture.hpp"

namespace orvek::db {
namespace {

using test_fixtures::exec;
using test_fixtures::integer;
using test_fixtures::text;

class ChatRepository : public test_fixtures::RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    // Messages need an existing conversation, and assistant_id must name an existing assistant,
    // here a seeded preset.
    exec(db(), "INSERT INTO conversations (id, title, assistant_id, created_at, updated_at) VALUES ('c1', 't', 'orvek', 1, 1);");
  }
  Result<std::vector<ChatMessage>> messages() { return list_messages(db(), "c1"); }
};

TEST_F(ChatRepository, SavedReplyReadsBackAndMovesTheConversation) {
  const std::vector<Citation> citations = {
      {.index = 1, .document_id = "d", .document_name = "n", .page = std::nullopt, .snippet = "s", .url = std::nullopt},
      {.index = 2, .document_id = "", .document_name = "w", .page = std::nullopt, .snippet = "x", .url = "https://w.test"},
  };
  // save_message_locked fills in role "assistant" itself and generates a 36-character id. The
  // empty reasoning is stored as NULL and comes back as nullopt.
  auto saved = save_message_locked(*slot, {.conversation_id = "c1", .content = "answer", .reasoning = "",
                                           .citations = citations, .tokens_per_sec = 3.5, .web_query = "q"});
  ASSERT_TRUE(saved.has_value()) << error_debug(saved.error());
  EXPECT_EQ(saved->role, "assistant");
  EXPECT_FALSE(saved->reasoning.has_value());
  EXPECT_EQ(saved->citations, citations);
  EXPECT_EQ(saved->tokens_per_sec, 3.5);
  EXPECT_EQ(saved->web_query, "q");
  EXPECT_EQ(saved->id.size(), 36u);
  EXPECT_EQ(text(db(), "SELECT reasoning FROM messages"), "<null>");
  EXPECT_GE(integer(db(), "SELECT updated_at FROM conversations WHERE id = 'c1'"), saved->created_at);

  auto thought = save_message_locked(*slot, {.conversation_id = "c1", .content = "a", .reasoning = "why"});
  ASSERT_TRUE(thought.has_value());
  EXPECT_EQ(thought->reasoning, "why");
  EXPECT_TRUE(thought->citations.empty());
  // Without citations the column holds NULL, not an empty JSON array.
  EXPECT_EQ(text(db(), "SELECT citations FROM messages WHERE id = '" + thought->id + "'"), "<null>");
}

TEST_F(ChatRepository, AStoredMessageMovesItsConversationToTheMessagesOwnTime) {
  // Two clock readings drift apart often enough over a few hundred stores.
  for (int i = 0; i < 300; ++i) {
    auto saved = save_message(db(), {.conversation_id = "c1", .role = "user", .content = "x"});
    ASSERT_TRUE(saved.has_value()) << error_debug(saved.error());
    // Equality, not >=, shows that the message time and the conversation's updated_at come from
    // one clock reading.
    ASSERT_EQ(integer(db(), "SELECT updated_at FROM conversations WHERE id = 'c1'"), saved->created_at) << i;
  }
}

// Three rows share created_at 5. They come back after the earlier row in insertion order b a c,
// not sorted by id.
TEST_F(ChatRepository, MessagesOfTheSameMillisecondKeepTheirOrder) {
  for (const char* id : {"b", "a", "c"}) {
    exec(db(), std::string("INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES ('") + id +
                   "', 'c1', 'user', 'x', 5);");
  }
  exec(db(), "INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES ('early', 'c1', 'user', 'x', 4);");
  auto listed = messages();
  ASSERT_TRUE(listed.has_value());
  std::string order;
  for (const auto& m : *listed) order += m.id + " ";
  EXPECT_EQ(order, "early b a c ");
}

// The foreign key rejects the unknown conversation, giving "db" and storing no row.
TEST_F(ChatRepository, AMessageForAnUnknownConversationStoresNothing) {
  auto saved = save_message(db(), {.conversation_id = "nope", .role = "user", .content = "x"});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(error_code(saved.error()), "db");
  EXPECT_EQ(integer(db(), "SELECT count(*) FROM messages"), 0);
}

// An integer 12 is accepted for the REAL tokens_per_sec, and unparsable citations read as an empty
// list. A text value in a numeric column fails the whole listing.
TEST_F(ChatRepository, StoredValuesAreReadStrictly) {
  exec(db(), "INSERT INTO messages (id, conversation_id, role, content, tokens_per_sec, citations, created_at) "
             "VALUES ('m1', 'c1', 'assistant', 'x', 12, 'not json', 1);");
  auto listed = messages();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->front().tokens_per_sec, 12.0);
  EXPECT_TRUE(listed->front().citations.empty());

  exec(db(), "INSERT INTO messages (id, conversation_id, role, content, tokens_per_sec, created_at) "
             "VALUES ('m2', 'c1', 'assistant', 'x', 'fast', 2);");
  auto failed = messages();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(error_code(failed.error()), "db");
}

TEST_F(ChatRepository, ConversationsReadByColumnNameWithTheirFlags) {
  // A web_search of 2 reads as true, but a REAL 0.5 makes the read fail. An unknown id succeeds
  // and holds no conversation.
  exec(db(), "UPDATE conversations SET web_search = 2 WHERE id = 'c1';");
  auto conversation = get_conversation(db(), "c1");
  ASSERT_TRUE(conversation.has_value() && conversation->has_value());
  EXPECT_TRUE((*conversation)->web_search);
  EXPECT_EQ((*conversation)->assistant_id, "orvek");
  EXPECT_FALSE((*conversation)->model_id.has_value());
  auto missing = get_conversation(db(), "nope");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  exec(db(), "UPDATE conversations SET web_search = 0.5 WHERE id = 'c1';");
  EXPECT_FALSE(get_conversation(db(), "c1").has_value());
}

// std::nullopt leaves a field alone. For assistant and model, an empty std::optional<std::string>
// writes NULL. An unknown id changes no rows and still succeeds.
TEST_F(ChatRepository, UpdatesOnlyTheGivenFields) {
  ASSERT_TRUE(update_conversation_field(db(), "c1", "new", std::nullopt, std::optional<std::string>("m@q4")).has_value());
  EXPECT_EQ(text(db(), "SELECT title || '|' || assistant_id || '|' || model_id FROM conversations"), "new|orvek|m@q4");
  ASSERT_TRUE(update_conversation_field(db(), "c1", std::nullopt, std::optional<std::string>(), std::nullopt).has_value());
  EXPECT_EQ(text(db(), "SELECT assistant_id FROM conversations"), "<null>");
  EXPECT_TRUE(update_conversation_field(db(), "nope", "x", std::nullopt, std::nullopt).has_value());
}

TEST_F(ChatRepository, AssistantsReadTheirToolsAndNumbers) {
  // Tools must be a JSON array of strings: ["web"] reads as one tool, while [1] yields an empty
  // list rather than an error. An integer temperature reads as 1.0.
  exec(db(), "UPDATE assistants SET tools = '[\"web\"]', temperature = 1 WHERE id = 'writer';"
             "UPDATE assistants SET tools = '[1]' WHERE id = 'docs';");
  auto writer = get_assistant(db(), "writer");
  ASSERT_TRUE(writer.has_value() && writer->has_value());
  EXPECT_EQ((*writer)->tools, std::vector<std::string>{"web"});
  EXPECT_EQ((*writer)->temperature, 1.0);
  EXPECT_EQ((*writer)->max_tokens, 1024);
  EXPECT_TRUE((*writer)->is_preset);
  auto docs = get_assistant(db(), "docs");
  ASSERT_TRUE(docs.has_value() && docs->has_value());
  EXPECT_TRUE((*docs)->tools.empty());
  EXPECT_TRUE((*docs)->use_knowledge);

  auto rows = Statement::prepare(db(), "SELECT * FROM assistants ORDER BY sort_order");
  ASSERT_TRUE(rows.has_value());
  int count = 0;
  // An empty optional marks the end of the rows, and the five presets give five.
  for (;;) {
    auto next = next_assistant_row(*rows);
    ASSERT_TRUE(next.has_value());
    if (!next->has_value()) break;
    ++count;
  }
  EXPECT_EQ(count, 5);
}

TEST_F(ChatRepository, DeletingByIdCountsRowsAndNeedsExactlyOneParameter) {
  auto saved = save_message(db(), {.conversation_id = "c1", .role = "user", .content = "x"});
  ASSERT_TRUE(saved.has_value());
  // A second delete of the same id removes nothing and still succeeds.
  EXPECT_TRUE(delete_message_row(db(), saved->id).has_value());
  EXPECT_TRUE(delete_message_row(db(), saved->id).has_value());
  EXPECT_EQ(integer(db(), "SELECT count(*) FROM messages"), 0);
  // execute_with_id returns the changed row count and fails when the SQL has any number of
  // parameters other than one.
  EXPECT_EQ(execute_with_id(db(), "DELETE FROM conversations WHERE id = ?1", "c1").value(), 1);
  EXPECT_FALSE(execute_with_id(db(), "DELETE FROM conversations WHERE id = ?1 OR id = ?2", "c1").has_value());
}

TEST_F(ChatRepository, SavingDuringARestoreIsBusy) {
  set_restoring(true);
  auto saved = save_message_locked(*slot, {.conversation_id = "c1", .content = "x"});
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(has_code(saved.error(), "database_busy"));
}

}  // namespace
}  // namespace orvek::db
