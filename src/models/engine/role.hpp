// The two kinds of engine process; at most one of each runs at a time.
#pragma once

#include <string_view>

namespace orvek::models {

enum class EngineRole { chat, embedding };

// "Chat" or "Embedding", for messages.
std::string_view fmt_engine_role(EngineRole role);
// "chat" or "embedding", for file names and log lines.
std::string_view engine_role_name(EngineRole role);

}  // namespace orvek::models
