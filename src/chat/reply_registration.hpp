// A conversation has at most one reply running: its registration in the generation
// registry lasts from the reply's first step until it returns.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/job_registry.hpp"

namespace orvek::chat {

inline constexpr std::string_view kBusyCode = "busy";
inline constexpr std::string_view kBusyMessage = "a reply is already being generated";

// The reply's registration, or busy while another reply of the conversation is registered.
Result<JobGuard> register_reply(GenerationRegistry& generations, std::string_view conversation_id);

}  // namespace orvek::chat
