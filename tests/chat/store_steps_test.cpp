// The reply's store steps on a real database file behind a real slot.
#include "chat/store_steps.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db_fixtures.hpp"
#include "db/repo/repo_fixture.hpp"

namespace orvek::chat {
namespace {

using db::test_fixtures::exec;
using db::test_fixtures::integer;
using db::test_fixtures::text;

// c1 belongs to the assistant "docs" and c2 to no assistant, so document scoping by conversation
// and by assistant can be told apart.
class StoreSteps : public db::test_fixtures::RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    exec(db(), "INSERT INTO conversations (id, title, assistant_id, created_at, updated_at) VALUES "
               "('c1', '', 'docs', 1, 1), ('c2', '', NULL, 1, 1);");
  }
  // The conversation and assistant arguments are SQL literals, either quoted or NULL, spliced in
  // as given.
  void add_document(const std::string& id, const std::string& conversation, const std::string& assistant,
                    const std::string& status) {
    exec(db(), "INSERT INTO documents (id, name, path, mime, assistant_id, conversation_id, status, created_at) "
               "VALUES ('" + id + "', 'n', '/p', 'text/plain', " + assistant + ", " + conversation + ", '" + status +
                   "', 1);");
  }
  // The ids are sorted before comparing, since no order of ready_document_ids is asserted here.
  std::vector<std::string> ready(const std::optional<std::string>& assistant) {
    auto ids = ready_document_ids(*slot, "c1", assistant);
    EXPECT_TRUE(ids.has_value()) << error_debug(ids.error());
    std::vector<std::string> sorted = ids.value_or(std::vector<std::string>{});
    std::ranges::sort(sorted);
    return sorted;
  }
};

TEST_F(StoreSteps, ReadyDocumentsOfTheConversationAndOfItsAssistantOnly) {
  add_document("c1-ready", "'c1'", "NULL", "ready");
  add_document("c1-processing", "'c1'", "NULL", "processing");
  add_document("c1-error", "'c1'", "NULL", "error");
  add_document("docs-ready", "NULL", "'docs'", "ready");
  add_document("docs-pending", "NULL", "'docs'", "pending");
  add_document("writer-ready", "NULL", "'writer'", "ready");
  add_document("c2-ready", "'c2'", "NULL", "ready");
  // Only "ready" documents count: those of c1, plus those of the given assistant. Another
  // conversation's or another assistant's documents never count, and an unknown assistant adds
  // nothing.
  EXPECT_EQ(ready(std::nullopt), (std::vector<std::string>{"c1-ready"}));
  EXPECT_EQ(ready("docs"), (std::vector<std::string>{"c1-ready", "docs-ready"}));
  EXPECT_EQ(ready("nobody"), (std::vector<std::string>{"c1-ready"}));
}

TEST_F(StoreSteps, AUserMessageIsStoredBareAndMovesItsConversationToItsTime) {
  auto message = save_user_message_locked(*slot, "c1", "ما الجديد؟");
  ASSERT_TRUE(message.has_value()) << error_debug(message.error());
  EXPECT_EQ(message->role, "user");
  EXPECT_EQ(message->content, "ما الجديد؟");
  EXPECT_FALSE(message->reasoning.has_value());
  EXPECT_TRUE(message->citations.empty());
  EXPECT_FALSE(message->tokens_per_sec.has_value());
  EXPECT_FALSE(message->web_query.has_value());
  // Saving the message moves the conversation's updated_at to the message's own created_at.
  EXPECT_EQ(integer(db(), "SELECT updated_at FROM conversations WHERE id = 'c1'"), message->created_at);
  // A user message leaves the citations, speed and web query columns NULL rather than storing
  // empty values.
  EXPECT_EQ(text(db(), "SELECT citations IS NULL AND tokens_per_sec IS NULL AND web_query IS NULL FROM messages"), "1");

  auto listed = list_messages_locked(*slot, "c1");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, message->id);
}

TEST_F(StoreSteps, TitleAndAssistantSteps) {
  ASSERT_TRUE(set_conversation_title_locked(*slot, "c1", "عنوان").has_value());
  EXPECT_EQ(text(db(), "SELECT title FROM conversations WHERE id = 'c1'"), "عنوان");
  // Setting a title leaves updated_at at its inserted value of 1.
  EXPECT_EQ(integer(db(), "SELECT updated_at FROM conversations WHERE id = 'c1'"), 1);

  auto writer = load_assistant_locked(*slot, "writer");
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->has_value());
  // The repository fixture provides a "writer" assistant with a temperature of 0.8.
  EXPECT_DOUBLE_EQ((*writer)->temperature, 0.8);
  // An unknown assistant is a success holding an empty optional, not an error.
  auto nobody = load_assistant_locked(*slot, "nobody");
  ASSERT_TRUE(nobody.has_value());
  EXPECT_FALSE(nobody->has_value());

  // With no assistant id, the default "orvek" is used.
  EXPECT_EQ(assistant_id_or_default(std::nullopt), "orvek");
  EXPECT_EQ(assistant_id_or_default("writer"), "writer");
}

TEST_F(StoreSteps, EachLockedStepRefusesDuringARestoreAndLetsGoOfTheSlot) {
  // While a restore is running, every locked step fails with database_busy instead of touching the
  // database.
  set_restoring(true);
  const auto busy = [](const CommandError& error) { return has_code(error, "database_busy"); };
  EXPECT_TRUE(busy(load_assistant_locked(*slot, "orvek").error()));
  EXPECT_TRUE(busy(save_user_message_locked(*slot, "c1", "x").error()));
  EXPECT_TRUE(busy(list_messages_locked(*slot, "c1").error()));
  EXPECT_TRUE(busy(set_conversation_title_locked(*slot, "c1", "t").error()));
  EXPECT_TRUE(busy(ready_document_ids(*slot, "c1", std::nullopt).error()));
  set_restoring(false);
  // Once restoring ends the slot works again, and the refused save wrote no row.
  EXPECT_TRUE(list_messages_locked(*slot, "c1").has_value());
  EXPECT_EQ(integer(db(), "SELECT count(*) FROM messages"), 0);

  // A poisoned slot fails with the generic "error" code and its own display text.
  slot->poison();
  const CommandError poisoned = list_messages_locked(*slot, "c1").error();
  EXPECT_EQ(error_code(poisoned), "error");
  EXPECT_EQ(error_display(poisoned), "database lock poisoned");
}

}  // namespace
}  // namespace orvek::chat
