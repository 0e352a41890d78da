// The chat commands through the command table, on a profile set up by the real setup
// (run under scripts/run-tests for the keyring): raw rows are put in and read out of the
// real database file beside the commands.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/database_slot.hpp"
#include "db/statement.hpp"
#include "app/setup_rig.hpp"

namespace orvek::test {

class ChatCommands : public SetUpProfile {
 protected:
  // The answer of a command that must succeed.
  nlohmann::json ok(const std::string& command, nlohmann::json arguments = nlohmann::json::object()) {
    auto answer = rig.call(command, std::move(arguments));
    EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer;
    return answer.value("ok", nlohmann::json());
  }

  // The connection, for statements of the test's own; the lock is released at once, and
  // nothing else uses it once the start-up tasks are done.
  sqlite3* db() { return db::lock_database_slot(state->database)->connection(); }
  void exec(const std::string& sql) {
    ASSERT_TRUE(db::execute_batch(db(), sql).has_value()) << sqlite3_errmsg(db()) << "\n" << sql;
  }
  std::int64_t count(const std::string& sql) { return db::query_integer(db(), sql).value_or(-1); }
  std::string text(const std::string& sql) {
    auto value = db::query_single_row(db(), sql);
    return value ? value->value_or("<null>") : "<error>";
  }
  void set_restoring(bool restoring) { db::lock_database_slot(state->database)->contents().restoring = restoring; }

  // A document with one chunk and that chunk's keyword row, whose one word is the id (plain
  // letters and digits); conversation and assistant are SQL literals ("NULL" or a quoted id).
  void add_document(const std::string& id, const std::string& conversation, const std::string& assistant,
                    const std::string& status = "ready") {
    exec("INSERT INTO documents (id, name, path, mime, assistant_id, conversation_id, status, created_at) VALUES ('" +
         id + "', 'n', '/tmp/n.txt', 'text/plain', " + assistant + ", " + conversation + ", '" + status + "', 1);");
    exec("INSERT INTO chunks (document_id, ord, content) VALUES ('" + id + "', 0, 'c');");
    exec("INSERT INTO chunks_fts (rowid, content_norm) VALUES (last_insert_rowid(), '" + id + "');");
  }
  // Documents, chunks and keyword rows left of a document.
  std::int64_t rows_of_document(const std::string& id) {
    return count("SELECT count(*) FROM documents WHERE id = '" + id + "'") +
           count("SELECT count(*) FROM chunks WHERE document_id = '" + id + "'") +
           count("SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH '\"" + id + "\"'");
  }
};

}  // namespace orvek::test
