/*
 * Thin command bodies over the chat repository. Each takes the database lock, runs one repository
 * call, and passes a lock or query error straight back.
 */
#include "commands/messages/message_commands.hpp"

#include "db/repo/chat_repository.hpp"
#include "db/repo/stored_json.hpp"

namespace orvek::commands {

Result<nlohmann::ordered_json> get_messages(AppState& state, const std::string& conversation_id) {
  // Declared outside the block so that the lock is released at the block's end, before the rows
  // are turned into JSON.
  Result<std::vector<db::ChatMessage>> messages;
  {
    auto lock = db::lock_database(state.database);
    if (!lock) return std::unexpected(lock.error());
    messages = db::list_messages(lock->connection(), conversation_id);
  }
  if (!messages) return std::unexpected(messages.error());
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const db::ChatMessage& message : *messages) answer.push_back(db::serialize_chat_message(message));
  return answer;
}

Status delete_message(AppState& state, const std::string& id) {
  auto lock = db::lock_database(state.database);
  if (!lock) return std::unexpected(lock.error());
  return db::delete_message_row(lock->connection(), id);
}

}  // namespace orvek::commands
