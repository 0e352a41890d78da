// supported_file_types, list_documents and delete_document through the command table.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "knowledge_fixture.hpp"

namespace orvek::test {
namespace {

using nlohmann::json;

// Adds raw row inserts and id joining so scope tests need no real import.
class DocumentCommands : public KnowledgeCommands {
 protected:
  // assistant and conversation are spliced in as SQL literals, so callers pass a quoted value or
  // NULL.
  void insert(const std::string& id, const std::string& assistant, const std::string& conversation,
              std::int64_t created_at) {
    exec("INSERT INTO documents (id, name, path, mime, assistant_id, conversation_id, status, created_at) VALUES ('" +
         id + "', 'n', '/p', 'text/plain', " + assistant + ", " + conversation + ", 'ready', " +
         std::to_string(created_at) + ");");
  }
  // Each id is followed by a space, so an empty list gives "".
  std::string ids(const json& documents) {
    std::string ids;
    for (const json& document : documents) ids += document["id"].get<std::string>() + " ";
    return ids;
  }
};

TEST_F(DocumentCommands, SupportedFileTypesAreTheSevenExtensions) {
  // Exactly seven extensions, in this order.
  EXPECT_EQ(ok("supported_file_types"), json({"pdf", "docx", "txt", "md", "markdown", "csv", "json"}));
}

TEST_F(DocumentCommands, EachScopeListsItsOwnersDocumentsNewestFirst) {
  const std::string talk = ok("create_conversation")["id"];
  const std::string other = ok("create_conversation")["id"];
  const std::string c = "'" + talk + "'";
  // created_at values 100, 300, 200 and 400 fix the newest-first order as writer-only, both,
  // chat-only, assistant-old.
  insert("assistant-old", "'docs'", "NULL", 100);
  insert("both", "'docs'", c, 300);
  insert("chat-only", "NULL", c, 200);
  insert("writer-only", "'writer'", "NULL", 400);
  // An id on an "all" scope is ignored. An owner without documents lists nothing.
  const struct {
    json scope;
    std::string ids;
  } cases[] = {
      {{{"kind", "all"}}, "writer-only both chat-only assistant-old "},
      {{{"kind", "all"}, {"id", 5}}, "writer-only both chat-only assistant-old "},
      {{{"kind", "assistant"}, {"id", "docs"}}, "both assistant-old "},
      {{{"kind", "conversation"}, {"id", talk}}, "both chat-only "},
      {{{"kind", "conversation"}, {"id", other}}, ""},
      {{{"kind", "assistant"}, {"id", "nobody"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope.dump());
    EXPECT_EQ(ids(list(c.scope)), c.ids);
  }
}

TEST_F(DocumentCommands, AScopeOfAnotherShapeIsRefusedByTheShell) {
  // Every refusal past a missing scope shares this prefix.
  const std::string prefix = "invalid args `scope` for command `list_documents`: ";
  const struct {
    json arguments;
    std::string refusal;
  } cases[] = {
      {json::object(), "invalid args `scope` for command `list_documents`: missing required key scope"},
      {{{"scope", nullptr}}, "invalid args `scope` for command `list_documents`: missing required key scope"},
      {{{"scope", "all"}}, prefix + "invalid type: string, expected enum DocScope"},
      {{{"scope", json::object()}}, prefix + "missing field `kind`"},
      {{{"scope", {{"kind", 1}}}}, prefix + "invalid type for field `kind`: number, expected a string"},
      {{{"scope", {{"kind", "everything"}}}},
       prefix + "unknown variant `everything`, expected one of `all`, `assistant`, `conversation`"},
      {{{"scope", {{"kind", "assistant"}}}}, prefix + "missing field `id`"},
      {{{"scope", {{"kind", "conversation"}, {"id", nullptr}}}},
       prefix + "invalid type for field `id`: null, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    EXPECT_EQ(rig.call("list_documents", c.arguments), json({{"err", c.refusal}}));
  }
}

TEST_F(DocumentCommands, DeletingRemovesTheRowsAndKeywordsButNeverTheFile) {
  const auto notes = file("notes.txt", "The zebrafish swims.");
  const json imported = add({notes}, {{"assistantId", "docs"}})->answer();
  ASSERT_EQ(imported["ok"].size(), 1u) << imported;
  const std::string id = imported["ok"][0]["id"];
  // Phrase search for "zebrafish" in the keyword index.
  const auto matches = [&] { return count("SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH '\"zebrafish\"'"); };
  ASSERT_EQ(matches(), 1);

  // An unknown id still answers ok and deletes nothing.
  EXPECT_EQ(rig.call("delete_document", {{"id", "no-such-document"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(count("SELECT count(*) FROM documents"), 1);

  EXPECT_EQ(rig.call("delete_document", {{"id", id}}), json({{"ok", nullptr}}));
  EXPECT_EQ(count("SELECT count(*) FROM documents"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM chunks"), 0);
  EXPECT_EQ(matches(), 0);
  // The imported source file keeps its bytes.
  EXPECT_EQ(read_file(notes), "The zebrafish swims.");
}

TEST_F(DocumentCommands, TheLockRefusalsAnswerTheirErrors) {
  const json all = {{"scope", {{"kind", "all"}}}};
  // While a restore runs, both commands answer database_busy.
  set_restoring(true);
  const json busy = {{"err", {{"code", "database_busy"}, {"message", "database_busy: the database is being restored"}}}};
  EXPECT_EQ(rig.call("list_documents", all), busy);
  EXPECT_EQ(rig.call("delete_document", {{"id", "x"}}), busy);
  set_restoring(false);

  // A poisoned lock answers code "error" instead.
  state->database.poison();
  const json poisoned = {{"err", {{"code", "error"}, {"message", "database lock poisoned"}}}};
  EXPECT_EQ(rig.call("list_documents", all), poisoned);
  EXPECT_EQ(rig.call("delete_document", {{"id", "x"}}), poisoned);
}

}  // namespace
}  // namespace orvek::test
