// The commands that start, repeat and stop a reply. The two that start one stream chat
// events on their channel and run the reply pipeline through run_reply, which reports
// every failure of the pipeline once as an `error` event and once as the command's failure.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "chat/web_step.hpp"
#include "core/error.hpp"
#include "core/job_registry.hpp"
#include "shell/channel.hpp"
#include "state/app_state.hpp"

namespace orvek::commands::chat {

inline constexpr std::string_view kEmptyMessage = "empty message";

// The reply pipeline: the conversation, the new user text (none when regenerating), the
// channel, and the registration when the caller already holds it. It ends the
// registration itself: before it returns a failure, and right after its `done` event.
using ReplyPipeline =
    std::function<Status(AppState& state, const std::string& conversation_id, std::optional<std::string> text,
                         const shell::Channel& channel, std::optional<JobGuard> registration)>;

// The reply pipeline searching the web through `web` (production_web_access() for the page).
ReplyPipeline bind_reply_pipeline(orvek::chat::WebAccess web);

// Runs the pipeline; on failure sends its `error` event (a failed send is ignored) and
// returns the same error.
Status run_reply(const ReplyPipeline& pipeline, AppState& state, const std::string& conversation_id,
                 std::optional<std::string> text, const shell::Channel& channel,
                 std::optional<JobGuard> registration = std::nullopt);

// `send_message`: the content without White_Space at either end; nothing left fails with
// "empty message", sending nothing and storing nothing.
Status send_message(const ReplyPipeline& pipeline, AppState& state, const std::string& conversation_id,
                    const std::string& content, const shell::Channel& channel);

// `regenerate_message`: registers the reply first (refused: busy, as an event and a
// failure, nothing deleted), then removes the last message when its role is exactly
// "assistant" and answers again under that registration. A failing list or delete fails
// the command without an event.
Status regenerate_message(const ReplyPipeline& pipeline, AppState& state, const std::string& conversation_id,
                          const shell::Channel& channel);

// `stop_generation`: true when a reply of the conversation was running and is now asked
// to stop, false otherwise.
bool stop_generation(AppState& state, const std::string& conversation_id);

}  // namespace orvek::commands::chat
