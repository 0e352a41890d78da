// Conversations, messages and assistants. Every function works on a connection whose slot
// the caller holds (lock_database); only save_message_locked takes the slot itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/error.hpp"
#include "db/database_slot.hpp"
#include "db/repo/records.hpp"
#include "db/statement.hpp"

namespace orvek::db {

// Row readers: columns by name, strict types (a wrong type fails the row).
Result<Conversation> conversation_from_row(const Statement& row);
Result<ChatMessage> message_from_row(const Statement& row);
Result<Assistant> assistant_from_row(const Statement& row);

// Steps the statement and maps its next row; none at the end.
Result<std::optional<Conversation>> next_conversation_row(Statement& rows);
Result<std::optional<Assistant>> next_assistant_row(Statement& rows);

Result<std::optional<Conversation>> get_conversation(sqlite3* connection, std::string_view id);
Result<std::optional<Assistant>> get_assistant(sqlite3* connection, std::string_view id);

// For each given field, in the order title, assistant, model, one UPDATE; an inner none
// stores NULL. Stops at the first failure. An unknown id is no error.
Status update_conversation_field(sqlite3* connection, std::string_view id, const std::optional<std::string>& title,
                                 const std::optional<std::optional<std::string>>& assistant_id,
                                 const std::optional<std::optional<std::string>>& model_id);

// Oldest first; messages of the same millisecond keep their insertion order. One bad row
// fails the whole listing.
Result<std::vector<ChatMessage>> list_messages(sqlite3* connection, std::string_view conversation_id);

// Inserts the message with a new id and the current time, moves the conversation's
// updated_at to that same time, and returns the row read back. Not a transaction: a failure after the insert
// leaves the message stored.
Result<ChatMessage> save_message(sqlite3* connection, const NewMessage& message);

// Stores a finished reply (role "assistant"; empty reasoning stored as none) holding the
// slot for all three statements.
Result<ChatMessage> save_message_locked(DatabaseSlot& slot, const ReplyParts& reply);

// Deletes by id; an unknown id succeeds.
Status delete_message_row(sqlite3* connection, std::string_view id);

// Runs a statement with exactly one parameter, ?1 = id, and returns the rows changed.
Result<std::int64_t> execute_with_id(sqlite3* connection, std::string_view sql, std::string_view id);

}  // namespace orvek::db
