// The conversation commands: list, create, rename, point at an assistant or a model, switch
// web search, delete. Each holds the database slot for its statements only and answers a
// poisoned slot with "database lock poisoned", a running restore with database_busy. None
// looks at how many rows changed (an unknown id changes nothing and succeeds), and none
// touches updated_at: only a stored message moves a conversation in the list.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "db/database_slot.hpp"

namespace orvek::commands::chat {

// `list_conversations`: every conversation, most recently updated first; all rows are read
// before anything is answered, so one unreadable row fails the list.
Result<nlohmann::ordered_json> list_conversations(db::DatabaseSlot& database);

// `create_conversation`: untitled, no model, web search off, created and updated now, with
// the given assistant or the default preset; answered as read back under the same hold.
// An assistant that does not exist fails on the foreign key and stores nothing.
Result<nlohmann::ordered_json> create_conversation(db::DatabaseSlot& database,
                                                   const std::optional<std::string>& assistant_id);

// `rename_conversation`: the title without White_Space at either end; nothing left makes
// the conversation untitled again.
Status rename_conversation(db::DatabaseSlot& database, const std::string& id, const std::string& title);

// `set_conversation_assistant` and `set_conversation_model`: the value as given, NULL for
// none; not checked (the foreign key refuses an unknown assistant).
Status set_conversation_assistant(db::DatabaseSlot& database, const std::string& id,
                                  const std::optional<std::string>& assistant_id);
Status set_conversation_model(db::DatabaseSlot& database, const std::string& id,
                              const std::optional<std::string>& model_id);

// `set_conversation_web_search`: stores 1 or 0.
Status set_conversation_web_search(db::DatabaseSlot& database, const std::string& id, bool enabled);

// `delete_conversation`: the row goes, and with it its messages and its documents with
// their chunks and keyword rows. Files on disk stay; a running reply is not stopped.
Status delete_conversation(db::DatabaseSlot& database, const std::string& id);

}  // namespace orvek::commands::chat
