// The bodies of the inline commands on stored chat messages.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "state/app_state.hpp"

namespace orvek::commands {

// `get_messages`: the conversation's messages, oldest first, in their JSON form; an id
// that names no conversation answers [].
Result<nlohmann::ordered_json> get_messages(AppState& state, const std::string& conversation_id);

// `delete_message`: removes the message; an id that names none succeeds too.
Status delete_message(AppState& state, const std::string& id);

}  // namespace orvek::commands
