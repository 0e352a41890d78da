// The assistant commands: list, save (insert or edit) and delete. Each holds the database
// slot for its statements only and answers a poisoned slot with "database lock poisoned",
// a running restore with database_busy. Values are stored as given: what they mean is the
// reply's business.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "db/database_slot.hpp"
#include "db/repo/records.hpp"

namespace orvek::commands::chat {

// `list_assistants`: the presets in their order, then the user's oldest first; one
// unreadable row fails the list.
Result<nlohmann::ordered_json> list_assistants(db::DatabaseSlot& database);

// `save_assistant`: an empty id makes a new assistant (new id, created now); a non-empty id
// updates that row or inserts one under it. updatedAt is always now. A new row is never a
// preset; an existing one keeps its preset flag, place in the list and creation time.
// Answers the row as stored, read back under the same hold.
Result<nlohmann::ordered_json> save_assistant(db::DatabaseSlot& database, db::Assistant assistant);

// `delete_assistant`: removes the assistant, its documents with their chunks, and clears
// it from conversations. The default preset "orvek" is kept; that and an unknown id
// succeed too.
Status delete_assistant(db::DatabaseSlot& database, const std::string& id);

}  // namespace orvek::commands::chat
