// The reply's short trips to the database. Each locked step takes the slot for its one
// repository call and lets go before returning, so no lock is ever held across an await, a
// model call or a network call. A poisoned slot answers "database lock poisoned", a running
// restore database_busy "the database is being restored".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/database_slot.hpp"
#include "db/repo/records.hpp"

namespace orvek::chat {

// The conversation with this id, or none.
Result<std::optional<db::Conversation>> load_conversation_locked(db::DatabaseSlot& slot,
                                                                 std::string_view conversation_id);

// The assistant with this id, or none.
Result<std::optional<db::Assistant>> load_assistant_locked(db::DatabaseSlot& slot, std::string_view assistant_id);

// Stores the user's text as a message of role "user" (no reasoning, citations, speed or web
// query) and returns it as stored.
Result<db::ChatMessage> save_user_message_locked(db::DatabaseSlot& slot, std::string_view conversation_id,
                                                 std::string_view text);

// The conversation's messages in stored order.
Result<std::vector<db::ChatMessage>> list_messages_locked(db::DatabaseSlot& slot, std::string_view conversation_id);

// Removes the reply a regeneration replaces.
Status delete_last_reply(db::DatabaseSlot& slot, std::string_view message_id);

Status set_conversation_title_locked(db::DatabaseSlot& slot, std::string_view conversation_id,
                                     std::string_view title);

// Ids of the 'ready' documents attached to the conversation or, when an assistant is
// given, to that assistant; in the database's order.
Result<std::vector<std::string>> ready_document_ids(db::DatabaseSlot& slot, std::string_view conversation_id,
                                                    const std::optional<std::string>& assistant_id);

// The id, or the default preset's ("orvek") when there is none.
std::string assistant_id_or_default(const std::optional<std::string>& assistant_id);

}  // namespace orvek::chat
