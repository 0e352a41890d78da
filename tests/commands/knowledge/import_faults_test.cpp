// What an import leaves behind when it ends early or its document goes away under it: no
// row stays "processing" past the next opening of the database, and a deleted document
// ends nothing but its own import.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "knowledge_fixture.hpp"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Error given at the next database opening to any row still left "processing".
constexpr const char* kInterrupted = "import_interrupted: the import stopped before this file was finished";

class ImportFaults : public KnowledgeCommands {
 protected:
  // Returns "status / error", with "-" for a null error. Assumes names are unique in the table.
  std::string status_of(const std::string& name) {
    return text("SELECT status || ' / ' || ifnull(error, '-') FROM documents WHERE name = '" + name + "'");
  }
};

TEST_F(ImportFaults, ARestoreBeginningWhileAFileIsReadEndsTheImportAndTheNextStartMarksTheRow) {
  const auto first = file("first.txt", "first file");
  const auto held = held_pdf("held.pdf");
  const auto never = file("never.txt", "never read");
  auto page = add({first, held, never}, {{"assistantId", "docs"}});
  // Waits until first.txt and the held PDF both have rows.
  wait_for_documents(2);
  set_restoring(true);
  release_held_pdf();

  // The busy refusal ends the whole batch.
  EXPECT_EQ(page->answer(),
            json({{"err", {{"code", "database_busy"}, {"message", "database_busy: the database is being restored"}}}}));
  const auto messages = page->messages();
  // Only first.txt finished before the restore began.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["document"]["name"], "first.txt");
  set_restoring(false);
  EXPECT_EQ(status_of("held.pdf"), "processing / -");  // the restore also refused the marking
  // never.txt is never reached, so it gets no row.
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE name = 'never.txt'"), 0);

  // Drops the old state before the restart so the reopened database runs its start tasks.
  state.reset();
  ASSERT_TRUE(rig.restart().has_value());
  rig.wait_for_start_tasks();
  state = rig.state();
  EXPECT_EQ(status_of("held.pdf"), std::string("error / ") + kInterrupted);
  // The finished file is untouched by the marking.
  EXPECT_EQ(status_of("first.txt"), "ready / -");
}

TEST_F(ImportFaults, AFailingChunkInsertRollsTheFileBackAndMarksItsRow) {
  const auto first = file("first.txt", "first file");
  // Grows past 4000 bytes so the file has a second chunk (ord 1) for the trigger to refuse.
  std::string long_text;
  while (long_text.size() < 4000) long_text += "Sentence number " + std::to_string(long_text.size()) + " goes here. ";
  const auto refused = file("refused.txt", long_text);
  const auto never = file("never.txt", "never read");
  // first.txt's only chunk has ord 0 and passes.
  exec("CREATE TEMP TRIGGER refuse_second_chunk BEFORE INSERT ON chunks WHEN NEW.ord = 1 "
       "BEGIN SELECT RAISE(ABORT, 'chunk refused'); END;");

  auto page = add({first, refused, never}, {{"assistantId", "docs"}});
  // The database error ends the batch after the refused file.
  EXPECT_EQ(page->answer(), json({{"err", {{"code", "db"}, {"message", "database: chunk refused"}}}}));
  EXPECT_EQ(page->messages().size(), 1u);
  // Its row keeps the error while its chunks are rolled back.
  EXPECT_EQ(status_of("refused.txt"), "error / database: chunk refused");
  EXPECT_EQ(count("SELECT count(*) FROM chunks c JOIN documents d ON d.id = c.document_id WHERE d.name = "
                  "'refused.txt'"),
            0);
  // The keyword index stays in step with the chunk table.
  EXPECT_EQ(count("SELECT count(*) FROM chunks_fts"), count("SELECT count(*) FROM chunks"));
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE name = 'never.txt'"), 0);
}

TEST_F(ImportFaults, ADocumentDeletedWhileItsFileIsReadEndsOnlyItsOwnImport) {
  const std::string conversation = ok("create_conversation")["id"];
  const auto held = held_pdf("held.pdf");
  const auto after = file("after.txt", "the file after it");
  auto page = add({held, after}, {{"conversationId", conversation}});
  const json listed = wait_for_documents(1);
  ASSERT_EQ(listed[0]["status"], "processing");
  // Deleted while its reader is still held.
  ok("delete_document", {{"id", listed[0]["id"]}});
  release_held_pdf();

  const json answer = page->answer();
  ASSERT_TRUE(answer.contains("ok")) << answer;
  const auto messages = page->messages();
  // The held file's inserted record, after.txt, then embeddingDone.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]["document"], listed[0]);  // the record as inserted
  EXPECT_EQ(messages[1]["document"]["name"], "after.txt");
  EXPECT_EQ(messages[2]["type"], "embeddingDone");
  // The deleted document drops out of the answer, and the next file still imports.
  ASSERT_EQ(answer["ok"].size(), 1u);
  EXPECT_EQ(answer["ok"][0]["name"], "after.txt");
  EXPECT_EQ(answer["ok"][0]["status"], "ready");
  EXPECT_EQ(count("SELECT count(*) FROM chunks WHERE document_id = '" + listed[0]["id"].get<std::string>() + "'"), 0);
}

TEST_F(ImportFaults, AnOwnerDeletedWhileItsFileIsReadTakesTheDocumentAlong) {
  const std::string conversation = ok("create_conversation")["id"];
  const auto held = held_pdf("held.pdf");
  auto page = add({held}, {{"conversationId", conversation}});
  const json listed = wait_for_documents(1);
  // Deleting the conversation also removes its document, so the answer is empty.
  ok("delete_conversation", {{"id", conversation}});
  release_held_pdf();

  EXPECT_EQ(page->answer(), json({{"ok", json::array()}}));
  const auto messages = page->messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["document"], listed[0]);
  EXPECT_EQ(count("SELECT count(*) FROM chunks"), 0);
}

TEST_F(ImportFaults, AnArchiveMadeMidImportIsRestoredWithTheRowMarked) {
  const auto held = held_pdf("held.pdf");
  auto page = add({held}, {{"assistantId", "docs"}});
  wait_for_documents(1);
  const fs::path archive = files.path() / "backups" / "mid-import.obak";
  // The backup is taken while the held row is still "processing".
  const json made = rig.call("create_local_backup", {{"path", archive.string()}, {"passphrase", "pass phrase"}});
  ASSERT_TRUE(made.contains("ok")) << made;
  release_held_pdf();
  const json answer = page->answer();
  // The live import finishes ready before the restore.
  ASSERT_EQ(answer["ok"][0]["status"], "ready") << answer;

  // The restored row comes from the archive, so it keeps its id but is marked interrupted.
  const json restored = rig.call("restore_local_backup",
                                 {{"path", archive.string()}, {"passphrase", "pass phrase"}, {"confirmReplace", true}});
  ASSERT_TRUE(restored.contains("ok")) << restored;
  const json listed = list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], answer["ok"][0]["id"]);
  EXPECT_EQ(listed[0]["status"], "error");
  EXPECT_EQ(listed[0]["error"], kInterrupted);
}

}  // namespace
}  // namespace orvek::test
