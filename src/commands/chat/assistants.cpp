/*
 * Implements the assistant commands over the assistants table: listing reads every row through the
 * repository's row reader, saving stamps the id and times and runs one upsert, and deleting runs
 * one guarded DELETE. Each command holds the database slot's lock only inside an inner block, so
 * the JSON answer is built after the hold ends. Saving reads the row back under the same lock, so
 * the answer carries the preset flag, sort order and creation time that the upsert keeps on an
 * existing row.
 */
#include "commands/chat/assistants.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/ids.hpp"
#include "db/presets.hpp"
#include "db/repo/chat_repository.hpp"
#include "db/repo/stored_json.hpp"
#include "db/statement.hpp"

namespace orvek::commands::chat {

namespace {

// is_preset, sort_order and created_at of an existing row are never changed.
constexpr std::string_view kUpsertAssistant =
    "INSERT INTO assistants\n"
    "      (id, name, description, avatar, system_prompt, model_id, temperature, top_p, max_tokens,\n"
    "       use_knowledge, tools, is_preset, created_at, updated_at)\n"
    "      VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 0, ?12, ?13)\n"
    "      ON CONFLICT(id) DO UPDATE SET\n"
    "        name = excluded.name, description = excluded.description, avatar = excluded.avatar,\n"
    "        system_prompt = excluded.system_prompt, model_id = excluded.model_id,\n"
    "        temperature = excluded.temperature, top_p = excluded.top_p, max_tokens = excluded.max_tokens,\n"
    "        use_knowledge = excluded.use_knowledge, tools = excluded.tools, updated_at = excluded.updated_at";

// Steps the statement until next_assistant_row yields an empty optional. One bad row aborts the
// whole read and discards the rows gathered so far. Rows sort by sort_order first, so rows with
// equal sort_order come oldest first.
Result<std::vector<db::Assistant>> read_assistants(sqlite3* connection) {
  auto rows = db::Statement::prepare(connection, "SELECT * FROM assistants ORDER BY sort_order, created_at");
  if (!rows) return std::unexpected(rows.error());
  std::vector<db::Assistant> assistants;
  for (;;) {
    auto next = db::next_assistant_row(*rows);
    if (!next) return std::unexpected(next.error());
    if (!next->has_value()) return assistants;
    assistants.push_back(std::move(**next));
  }
}

// Binds the thirteen parameters in order, and each bind runs only while done still holds success,
// so the first failing bind's error is the one returned and run() is reached only when all binds
// succeeded.
Status upsert_assistant(sqlite3* connection, const db::Assistant& assistant) {
  auto upsert = db::Statement::prepare(connection, kUpsertAssistant);
  if (!upsert) return std::unexpected(upsert.error());
  Status done = upsert->bind_text(1, assistant.id);
  if (done) done = upsert->bind_text(2, assistant.name);
  if (done) done = upsert->bind_text(3, assistant.description);
  if (done) done = upsert->bind_text(4, assistant.avatar);
  if (done) done = upsert->bind_text(5, assistant.system_prompt);
  if (done) done = upsert->bind_optional_text(6, assistant.model_id);
  if (done) done = upsert->bind_double(7, assistant.temperature);
  if (done) done = upsert->bind_double(8, assistant.top_p);
  if (done) done = upsert->bind_int(9, assistant.max_tokens);
  if (done) done = upsert->bind_int(10, assistant.use_knowledge ? 1 : 0);
  if (done) done = upsert->bind_text(11, db::tools_text(assistant.tools));
  // created_at is bound on every save, but the conflict branch never copies it, so an edited row
  // keeps its stored creation time whatever value the caller sent.
  if (done) done = upsert->bind_int(12, assistant.created_at);
  if (done) done = upsert->bind_int(13, assistant.updated_at);
  if (done) done = upsert->run();
  return done;
}

}  // namespace

Result<nlohmann::ordered_json> list_assistants(db::DatabaseSlot& database) {
  Result<std::vector<db::Assistant>> assistants;
  {
    auto lock = db::lock_database(database);
    if (!lock) return std::unexpected(lock.error());
    // The result is declared outside the block so the lock is released before the rows are checked
    // and serialized.
    assistants = read_assistants(lock->connection());
  }
  if (!assistants) return std::unexpected(assistants.error());
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const db::Assistant& assistant : *assistants) answer.push_back(db::serialize_assistant(assistant));
  return answer;
}

Result<nlohmann::ordered_json> save_assistant(db::DatabaseSlot& database, db::Assistant assistant) {
  Result<std::optional<db::Assistant>> stored;
  {
    auto lock = db::lock_database(database);
    if (!lock) return std::unexpected(lock.error());
    // One timestamp serves both fields, so a new assistant starts with created_at equal to
    // updated_at. A caller-supplied id keeps the created_at it came with for the insert case.
    const std::int64_t now = now_millis();
    if (assistant.id.empty()) {
      assistant.id = new_id();
      assistant.created_at = now;
    }
    assistant.updated_at = now;
    if (auto done = upsert_assistant(lock->connection(), assistant); !done) return std::unexpected(done.error());
    // Read back under the same hold, so no other command can change the row between the upsert and
    // this read.
    stored = db::get_assistant(lock->connection(), assistant.id);
  }
  if (!stored) return std::unexpected(stored.error());
  // When the read-back finds no row, the assistant as bound is answered instead.
  return db::serialize_assistant(stored->value_or(assistant));
}

Status delete_assistant(db::DatabaseSlot& database, const std::string& id) {
  auto lock = db::lock_database(database);
  if (!lock) return std::unexpected(lock.error());
  // The second condition protects the default preset: deleting kDefaultAssistantId matches no row,
  // and like an unknown id it still succeeds because the changed-row count is never read.
  auto deletion = db::Statement::prepare(lock->connection(), "DELETE FROM assistants WHERE id = ?1 AND id != ?2");
  if (!deletion) return std::unexpected(deletion.error());
  Status done = deletion->bind_text(1, id);
  if (done) done = deletion->bind_text(2, db::kDefaultAssistantId);
  if (done) done = deletion->run();
  return done;
}

}  // namespace orvek::commands::chat
