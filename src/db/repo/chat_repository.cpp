/*
 * Reads and writes conversations, messages and assistants through prepared statements on a
 * connection the caller already holds. Row mappers read columns by name into the records. next_row
 * and get_by_id wrap a mapper with stepping and a single id binding, and the writers chain their
 * binds so the first failure is what they return. save_message inserts the message, touches its
 * conversation and reads the row back, and save_message_locked wraps that in the slot lock. None
 * of the multi-statement functions opens a transaction, so a failure leaves the earlier statements
 * applied.
 */
#include "db/repo/chat_repository.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/ids.hpp"
#include "db/repo/row_reader.hpp"
#include "db/repo/stored_json.hpp"

namespace orvek::db {

namespace {

// Three outcomes: a step or mapping error becomes the error, a finished statement (step yields
// false) becomes an empty optional, and a row becomes the mapped record.
template <typename Record, typename Mapper>
Result<std::optional<Record>> next_row(Statement& rows, Mapper map) {
  auto row = rows.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Record>();
  auto record = map(rows);
  if (!record) return std::unexpected(record.error());
  return std::optional<Record>(std::move(*record));
}

// Binds only ?1, so the id must be the statement's sole parameter; only the first row is read, and
// any further rows are ignored.
template <typename Record, typename Mapper>
Result<std::optional<Record>> get_by_id(sqlite3* connection, std::string_view sql, std::string_view id, Mapper map) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_text(1, id); !bound) return std::unexpected(bound.error());
  return next_row<Record>(*statement, map);
}

// ?1 is the id and ?2 the new value; a value of none goes through bind_optional_text, which is how
// a column gets cleared.
Status update_one(sqlite3* connection, std::string_view sql, std::string_view id,
                  const std::optional<std::string>& value) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return std::unexpected(statement.error());
  Status done = statement->bind_text(1, id);
  if (done) done = statement->bind_optional_text(2, value);
  if (done) done = statement->run();
  return done;
}

}  // namespace

Result<Conversation> conversation_from_row(const Statement& row) {
  const RowReader read(row);
  Conversation conversation;
  ORVEK_READ_COLUMN(conversation.id, read.text("id"));
  ORVEK_READ_COLUMN(conversation.title, read.text("title"));
  ORVEK_READ_COLUMN(conversation.assistant_id, read.optional_text("assistant_id"));
  ORVEK_READ_COLUMN(conversation.model_id, read.optional_text("model_id"));
  ORVEK_READ_COLUMN(conversation.web_search, read.flag("web_search"));
  ORVEK_READ_COLUMN(conversation.created_at, read.integer("created_at"));
  ORVEK_READ_COLUMN(conversation.updated_at, read.integer("updated_at"));
  return conversation;
}

Result<ChatMessage> message_from_row(const Statement& row) {
  const RowReader read(row);
  ChatMessage message;
  std::optional<std::string> citations;
  ORVEK_READ_COLUMN(citations, read.optional_text("citations"));
  ORVEK_READ_COLUMN(message.id, read.text("id"));
  ORVEK_READ_COLUMN(message.conversation_id, read.text("conversation_id"));
  ORVEK_READ_COLUMN(message.role, read.text("role"));
  ORVEK_READ_COLUMN(message.content, read.text("content"));
  ORVEK_READ_COLUMN(message.reasoning, read.optional_text("reasoning"));
  // Unlike every other column, citations that fail to decode do not fail the row: read_citations'
  // error is replaced by an empty list.
  message.citations = read_citations(citations).value_or(std::vector<Citation>{});
  ORVEK_READ_COLUMN(message.tokens_per_sec, read.optional_real("tokens_per_sec"));
  ORVEK_READ_COLUMN(message.web_query, read.optional_text("web_query"));
  ORVEK_READ_COLUMN(message.created_at, read.integer("created_at"));
  return message;
}

Result<Assistant> assistant_from_row(const Statement& row) {
  const RowReader read(row);
  Assistant assistant;
  std::string tools;
  ORVEK_READ_COLUMN(tools, read.text("tools"));
  ORVEK_READ_COLUMN(assistant.id, read.text("id"));
  ORVEK_READ_COLUMN(assistant.name, read.text("name"));
  ORVEK_READ_COLUMN(assistant.description, read.text("description"));
  ORVEK_READ_COLUMN(assistant.avatar, read.text("avatar"));
  ORVEK_READ_COLUMN(assistant.system_prompt, read.text("system_prompt"));
  ORVEK_READ_COLUMN(assistant.model_id, read.optional_text("model_id"));
  ORVEK_READ_COLUMN(assistant.temperature, read.real("temperature"));
  ORVEK_READ_COLUMN(assistant.top_p, read.real("top_p"));
  ORVEK_READ_COLUMN(assistant.max_tokens, read.integer("max_tokens"));
  ORVEK_READ_COLUMN(assistant.use_knowledge, read.flag("use_knowledge"));
  // read_tools' result is assigned directly, so unlike the columns read through ORVEK_READ_COLUMN,
  // the tools text cannot fail the row.
  assistant.tools = read_tools(tools);
  ORVEK_READ_COLUMN(assistant.is_preset, read.flag("is_preset"));
  ORVEK_READ_COLUMN(assistant.created_at, read.integer("created_at"));
  ORVEK_READ_COLUMN(assistant.updated_at, read.integer("updated_at"));
  return assistant;
}

Result<std::optional<Conversation>> next_conversation_row(Statement& rows) {
  return next_row<Conversation>(rows, conversation_from_row);
}

Result<std::optional<Assistant>> next_assistant_row(Statement& rows) {
  return next_row<Assistant>(rows, assistant_from_row);
}

// SELECT * is enough because the mappers look columns up by name, not position; an unknown id
// gives an empty optional, not an error.
Result<std::optional<Conversation>> get_conversation(sqlite3* connection, std::string_view id) {
  return get_by_id<Conversation>(connection, "SELECT * FROM conversations WHERE id = ?1", id, conversation_from_row);
}

Result<std::optional<Assistant>> get_assistant(sqlite3* connection, std::string_view id) {
  return get_by_id<Assistant>(connection, "SELECT * FROM assistants WHERE id = ?1", id, assistant_from_row);
}

// Each field is its own statement; a failure on assistant or model leaves the earlier updates
// applied, and updated_at is never changed here.
Status update_conversation_field(sqlite3* connection, std::string_view id, const std::optional<std::string>& title,
                                 const std::optional<std::optional<std::string>>& assistant_id,
                                 const std::optional<std::optional<std::string>>& model_id) {
  if (title) {
    if (auto done = update_one(connection, "UPDATE conversations SET title = ?2 WHERE id = ?1", id, title); !done) {
      return done;
    }
  }
  // *assistant_id is the inner optional: an outer value holding none clears the column to NULL,
  // while an outer none skips this UPDATE entirely.
  if (assistant_id) {
    if (auto done = update_one(connection, "UPDATE conversations SET assistant_id = ?2 WHERE id = ?1", id, *assistant_id);
        !done) {
      return done;
    }
  }
  if (model_id) {
    return update_one(connection, "UPDATE conversations SET model_id = ?2 WHERE id = ?1", id, *model_id);
  }
  return {};
}

Result<std::vector<ChatMessage>> list_messages(sqlite3* connection, std::string_view conversation_id) {
  auto statement =
      Statement::prepare(connection, "SELECT * FROM messages WHERE conversation_id = ?1 ORDER BY created_at, rowid");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_text(1, conversation_id); !bound) return std::unexpected(bound.error());
  std::vector<ChatMessage> messages;
  for (;;) {
    auto next = next_row<ChatMessage>(*statement, message_from_row);
    if (!next) return std::unexpected(next.error());
    // An empty conversation, or an unknown conversation id, returns an empty vector rather than an
    // error.
    if (!next->has_value()) return messages;
    messages.push_back(std::move(**next));
  }
}

Result<ChatMessage> save_message(sqlite3* connection, const NewMessage& message) {
  // The id and the time are fixed before any statement, so the insert, the conversation's
  // updated_at and the read-back all use the same two values.
  const std::string id = new_id();
  const std::int64_t created = now_millis();
  {
    auto insert = Statement::prepare(connection,
                                     "INSERT INTO messages (id, conversation_id, role, content, reasoning, citations, "
                                     "tokens_per_sec, web_query, created_at)\n"
                                     "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!insert) return std::unexpected(insert.error());
    Status done = insert->bind_text(1, id);
    if (done) done = insert->bind_text(2, message.conversation_id);
    if (done) done = insert->bind_text(3, message.role);
    if (done) done = insert->bind_text(4, message.content);
    if (done) done = insert->bind_optional_text(5, message.reasoning);
    if (done) done = insert->bind_optional_text(6, citations_text(message.citations));
    if (done) {
      // An absent rate is bound as an explicit NULL, a present one as a double.
      done = message.tokens_per_sec ? insert->bind_double(7, *message.tokens_per_sec) : insert->bind_null(7);
    }
    if (done) done = insert->bind_optional_text(8, message.web_query);
    if (done) done = insert->bind_int(9, created);
    if (done) done = insert->run();
    if (!done) return std::unexpected(done.error());
  }
  {
    // An UPDATE that matches no conversation changes nothing and still succeeds, so this step does
    // not fail on the conversation id.
    auto touch = Statement::prepare(connection, "UPDATE conversations SET updated_at = ?2 WHERE id = ?1");
    if (!touch) return std::unexpected(touch.error());
    Status done = touch->bind_text(1, message.conversation_id);
    if (done) done = touch->bind_int(2, created);  // the conversation moves to the message's own time
    if (done) done = touch->run();
    if (!done) return std::unexpected(done.error());
  }
  // The reply is the row as stored and decoded by message_from_row, so citations come back after
  // their round trip through text.
  auto stored = get_by_id<ChatMessage>(connection, "SELECT * FROM messages WHERE id = ?1", id, message_from_row);
  if (!stored) return std::unexpected(stored.error());
  // The row was inserted just before, so finding none is reported as the no-rows database error
  // instead of an empty result.
  if (!stored->has_value()) return std::unexpected(no_rows_error());
  return std::move(**stored);
}

Result<ChatMessage> save_message_locked(DatabaseSlot& slot, const ReplyParts& reply) {
  // If the slot cannot be locked, nothing is written and the lock's error is returned.
  auto lock = lock_database(slot);
  if (!lock) return std::unexpected(lock.error());
  // An empty reply.reasoning becomes nullopt here; any non-empty text, even whitespace, is stored
  // as given.
  NewMessage message{
      .conversation_id = reply.conversation_id,
      .role = "assistant",
      .content = reply.content,
      .reasoning = reply.reasoning.empty() ? std::nullopt : std::optional<std::string>(reply.reasoning),
      .citations = reply.citations,
      .tokens_per_sec = reply.tokens_per_sec,
      .web_query = reply.web_query,
  };
  return save_message(lock->connection(), message);
}

Status delete_message_row(sqlite3* connection, std::string_view id) {
  // execute_with_id's changed-row count is discarded here; only its error is passed on.
  auto deleted = execute_with_id(connection, "DELETE FROM messages WHERE id = ?1", id);
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

Result<std::int64_t> execute_with_id(sqlite3* connection, std::string_view sql, std::string_view id) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return std::unexpected(statement.error());
  // Rejects any statement whose parameter count is not exactly one, before binding: a statement
  // with ?1 and ?2 fails with SQLITE_RANGE and "needed 2", and one with no parameters fails with
  // "needed 0".
  if (const int needed = sqlite3_bind_parameter_count(statement->get()); needed != 1) {
    return std::unexpected(db_error(
        SQLITE_RANGE, fmt::format("Wrong number of parameters passed to query. Got 1, needed {}", needed)));
  }
  Status done = statement->bind_text(1, id);
  if (done) done = statement->run();
  if (!done) return std::unexpected(done.error());
  // sqlite3_changes64 counts the rows changed by the most recently completed INSERT, UPDATE or
  // DELETE on this connection; for a statement of another kind the count is not its own.
  return static_cast<std::int64_t>(sqlite3_changes64(connection));
}

}  // namespace orvek::db
