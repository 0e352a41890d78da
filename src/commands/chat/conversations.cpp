/*
 * Implements the conversation commands on the conversations table. Each command takes the slot's
 * lock for its statements, and the list and create commands release it before building JSON.
 * Title, assistant and model changes go through db::update_conversation_field, each call passing
 * its own value in one position and std::nullopt in the other two. Web search has its own UPDATE,
 * and deletion runs one DELETE by id.
 */
#include "commands/chat/conversations.hpp"

#include <cstdint>
#include <vector>

#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "db/presets.hpp"
#include "db/repo/chat_repository.hpp"
#include "db/repo/stored_json.hpp"
#include "db/statement.hpp"

namespace orvek::commands::chat {

namespace {

// Steps rows until next_conversation_row yields an empty optional. A row error fails the whole
// read and drops the rows already gathered.
Result<std::vector<db::Conversation>> read_conversations(sqlite3* connection) {
  auto rows = db::Statement::prepare(connection, "SELECT * FROM conversations ORDER BY updated_at DESC");
  if (!rows) return std::unexpected(rows.error());
  std::vector<db::Conversation> conversations;
  for (;;) {
    auto next = db::next_conversation_row(*rows);
    if (!next) return std::unexpected(next.error());
    if (!next->has_value()) return conversations;
    conversations.push_back(std::move(**next));
  }
}

// Runs under the caller's lock. One timestamp is bound as ?3 for both created_at and updated_at,
// so they start equal. The title is the empty text, and the other columns take their schema
// defaults. A bind or insert failure returns before the read-back.
Result<db::Conversation> insert_conversation(sqlite3* connection, const std::string& assistant_id) {
  const std::string id = new_id();
  const std::int64_t now = now_millis();
  auto insert = db::Statement::prepare(
      connection,
      "INSERT INTO conversations (id, title, assistant_id, created_at, updated_at) VALUES (?1, '', ?2, ?3, ?3)");
  if (!insert) return std::unexpected(insert.error());
  Status done = insert->bind_text(1, id);
  if (done) done = insert->bind_text(2, assistant_id);
  if (done) done = insert->bind_int(3, now);
  if (done) done = insert->run();
  if (!done) return std::unexpected(done.error());
  auto stored = db::get_conversation(connection, id);
  if (!stored) return std::unexpected(stored.error());
  // The insert succeeded but the id cannot be read back, so the command fails with no_rows_error
  // and does not answer an empty conversation.
  if (!stored->has_value()) return std::unexpected(db::no_rows_error());
  return std::move(**stored);
}

}  // namespace

Result<nlohmann::ordered_json> list_conversations(db::DatabaseSlot& database) {
  Result<std::vector<db::Conversation>> conversations;
  {
    auto lock = db::lock_database(database);
    if (!lock) return std::unexpected(lock.error());
    conversations = read_conversations(lock->connection());
  }
  if (!conversations) return std::unexpected(conversations.error());
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const db::Conversation& conversation : *conversations) {
    answer.push_back(db::serialize_conversation(conversation));
  }
  return answer;
}

Result<nlohmann::ordered_json> create_conversation(db::DatabaseSlot& database,
                                                   const std::optional<std::string>& assistant_id) {
  Result<db::Conversation> created;
  {
    auto lock = db::lock_database(database);
    if (!lock) return std::unexpected(lock.error());
    // Only a missing id falls back to the default preset. An explicitly empty string is passed
    // through as given.
    created = insert_conversation(lock->connection(), assistant_id.value_or(std::string(db::kDefaultAssistantId)));
  }
  if (!created) return std::unexpected(created.error());
  return db::serialize_conversation(*created);
}

Status rename_conversation(db::DatabaseSlot& database, const std::string& id, const std::string& title) {
  auto lock = db::lock_database(database);
  if (!lock) return std::unexpected(lock.error());
  // Only the title position carries a value. For example, "  Notes \n" is stored as "Notes", and a
  // title made only of whitespace stores the empty text.
  return db::update_conversation_field(lock->connection(), id, std::string(trim_unicode_whitespace(title)),
                                       std::nullopt, std::nullopt);
}

Status set_conversation_assistant(db::DatabaseSlot& database, const std::string& id,
                                  const std::optional<std::string>& assistant_id) {
  auto lock = db::lock_database(database);
  if (!lock) return std::unexpected(lock.error());
  // The optional is forwarded as is, so std::nullopt here is the caller's "none", not a skipped
  // field.
  return db::update_conversation_field(lock->connection(), id, std::nullopt, assistant_id, std::nullopt);
}

Status set_conversation_model(db::DatabaseSlot& database, const std::string& id,
                              const std::optional<std::string>& model_id) {
  auto lock = db::lock_database(database);
  if (!lock) return std::unexpected(lock.error());
  return db::update_conversation_field(lock->connection(), id, std::nullopt, std::nullopt, model_id);
}

Status set_conversation_web_search(db::DatabaseSlot& database, const std::string& id, bool enabled) {
  auto lock = db::lock_database(database);
  if (!lock) return std::unexpected(lock.error());
  // ?1 is the id and ?2 the flag, matching the bind order below.
  auto update = db::Statement::prepare(lock->connection(), "UPDATE conversations SET web_search = ?2 WHERE id = ?1");
  if (!update) return std::unexpected(update.error());
  Status done = update->bind_text(1, id);
  if (done) done = update->bind_int(2, enabled ? 1 : 0);
  if (done) done = update->run();
  return done;
}

Status delete_conversation(db::DatabaseSlot& database, const std::string& id) {
  auto lock = db::lock_database(database);
  if (!lock) return std::unexpected(lock.error());
  // Only failure of execute_with_id is checked. Its result is otherwise discarded, so an unknown
  // id succeeds.
  auto deleted = db::execute_with_id(lock->connection(), "DELETE FROM conversations WHERE id = ?1", id);
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

}  // namespace orvek::commands::chat
