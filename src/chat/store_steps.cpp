/*
 * Short database steps for a reply, each holding the slot's lock only for its own call. Each
 * locked function takes the lock, makes one repository call or prepared query on the lock's
 * connection, and returns that call's result. A failed lock is handed up unchanged, so the caller
 * sees the slot's own error rather than a repository one. assistant_id_or_default is the one step
 * that needs no lock.
 */
#include "chat/store_steps.hpp"

#include "db/presets.hpp"
#include "db/repo/chat_repository.hpp"
#include "db/repo/document_repository.hpp"
#include "db/statement.hpp"

namespace orvek::chat {

Result<std::optional<db::Conversation>> load_conversation_locked(db::DatabaseSlot& slot,
                                                                 std::string_view conversation_id) {
  // The lock is a local, so the repository call below runs while it is held and it is released
  // only after the returned value has been built.
  auto lock = db::lock_database(slot);
  if (!lock) return std::unexpected(lock.error());
  return db::get_conversation(lock->connection(), conversation_id);
}

Result<std::optional<db::Assistant>> load_assistant_locked(db::DatabaseSlot& slot, std::string_view assistant_id) {
  auto lock = db::lock_database(slot);
  if (!lock) return std::unexpected(lock.error());
  return db::get_assistant(lock->connection(), assistant_id);
}

Result<db::ChatMessage> save_user_message_locked(db::DatabaseSlot& slot, std::string_view conversation_id,
                                                 std::string_view text) {
  auto lock = db::lock_database(slot);
  if (!lock) return std::unexpected(lock.error());
  // Only conversation, role and content are set; every other member of the record keeps its
  // default from the designated initializer.
  return db::save_message(lock->connection(), {.conversation_id = std::string(conversation_id),
                                               .role = "user",
                                               .content = std::string(text)});
}

Result<std::vector<db::ChatMessage>> list_messages_locked(db::DatabaseSlot& slot, std::string_view conversation_id) {
  auto lock = db::lock_database(slot);
  if (!lock) return std::unexpected(lock.error());
  return db::list_messages(lock->connection(), conversation_id);
}

Status delete_last_reply(db::DatabaseSlot& slot, std::string_view message_id) {
  auto lock = db::lock_database(slot);
  if (!lock) return std::unexpected(lock.error());
  return db::delete_message_row(lock->connection(), message_id);
}

Status set_conversation_title_locked(db::DatabaseSlot& slot, std::string_view conversation_id,
                                     std::string_view title) {
  auto lock = db::lock_database(slot);
  if (!lock) return std::unexpected(lock.error());
  // Of the three field arguments only the first, the title, carries a value.
  return db::update_conversation_field(lock->connection(), conversation_id, std::string(title), std::nullopt,
                                       std::nullopt);
}

Result<std::vector<std::string>> ready_document_ids(db::DatabaseSlot& slot, std::string_view conversation_id,
                                                    const std::optional<std::string>& assistant_id) {
  auto lock = db::lock_database(slot);
  if (!lock) return std::unexpected(lock.error());
  // The `?2 IS NOT NULL` guard makes the assistant branch false when no assistant id is bound.
  // With none, only the conversation's ready documents match. With assistant "a1", documents
  // attached to "a1" match as well, even when they belong to no conversation.
  auto rows = db::Statement::prepare(lock->connection(),
                                     "SELECT id FROM documents WHERE status = 'ready' "
                                     "AND (conversation_id = ?1 OR (?2 IS NOT NULL AND assistant_id = ?2))");
  if (!rows) return std::unexpected(rows.error());
  Status bound = rows->bind_text(1, conversation_id);
  // The second bind runs only when the first succeeded, and either failure becomes the step's
  // error.
  if (bound) bound = rows->bind_optional_text(2, assistant_id);
  if (!bound) return std::unexpected(bound.error());
  return db::collect_ids(*rows);
}

std::string assistant_id_or_default(const std::optional<std::string>& assistant_id) {
  // A copy of the default preset id is made only when no id is given.
  return assistant_id.value_or(std::string(db::kDefaultAssistantId));
}

}  // namespace orvek::chat
