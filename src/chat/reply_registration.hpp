// A conversation has at most one reply running: its registration in the generation
// registry lasts from the reply's first step until it returns, and its token is how the
// user stops it.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/job_registry.hpp"

namespace orvek::chat {

inline constexpr std::string_view kBusyCode = "busy";
inline constexpr std::string_view kBusyMessage = "a reply is already being generated";
inline constexpr std::string_view kCancelledCode = "cancelled";
inline constexpr std::string_view kCancelledMessage = "generation cancelled";

// How a reply the user stopped ends.
CommandError cancelled_error();

// The reply's registration, or busy while another reply of the conversation is registered.
Result<JobGuard> register_reply(GenerationRegistry& generations, std::string_view conversation_id);

}  // namespace orvek::chat
