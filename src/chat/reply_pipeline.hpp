// One assistant reply for a conversation: registers it, loads the conversation, its
// assistant and history, chooses the model, stores the new user message, retrieves passages
// from the ready documents, runs the web step, prepares the chat engine, assembles the
// prompt within the context, streams the completion to the page as chat events, grounds
// the finished text in its sources, stores it with its citations and sends `done`.
// Log target orvekchat_lib::commands::chat.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "chat/web_step.hpp"
#include "core/error.hpp"
#include "core/job_registry.hpp"
#include "db/repo/records.hpp"
#include "shell/channel.hpp"
#include "state/app_state.hpp"

namespace orvek::chat {

inline constexpr std::string_view kNotFoundCode = "not_found";
inline constexpr std::string_view kNotFoundMessage = "conversation not found";
inline constexpr std::string_view kNoUserMessage = "no user message to answer";
inline constexpr std::string_view kEmptyReplyCode = "empty_reply";
inline constexpr std::string_view kEmptyReplyMessage = "the model returned an empty reply";

// The conversation's reply. `text` is the new user message (none when regenerating);
// `registration` the reply's own when the caller took it already, else the pipeline takes
// it (busy while another reply of the conversation runs). The registration ends before a
// failure is returned and right after `done`. A stop ends the reply with the coded error
// cancelled "generation cancelled"; the user message stays stored on every way out once
// stored, and nothing else is stored then.
Status reply_pipeline(AppState& state, const WebAccess& web, const std::string& conversation_id,
                      std::optional<std::string> text, const shell::Channel& channel,
                      std::optional<JobGuard> registration);

// The last message whose role is exactly "user".
const db::ChatMessage* last_user_message(std::span<const db::ChatMessage> history);

// How many passages to retrieve for the ragTopK setting: its unsigned decimal value (one
// "+" allowed; anything else, empty text or overflow give 4), kept within 1..10.
std::size_t retrieval_top_k(std::string_view setting);

// The title an untitled conversation takes from its first message: the first line,
// trimmed, cut to 48 characters with "…".
std::string title_from_message(std::string_view text);

}  // namespace orvek::chat
