/*
 * Names each engine role twice, capitalised and lower-case; every role except chat gets the
 * embedding name.
 */
#include "models/engine/role.hpp"

namespace orvek::models {

std::string_view fmt_engine_role(EngineRole role) { return role == EngineRole::chat ? "Chat" : "Embedding"; }

std::string_view engine_role_name(EngineRole role) { return role == EngineRole::chat ? "chat" : "embedding"; }

}  // namespace orvek::models
