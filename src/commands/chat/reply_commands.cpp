/*
 * Connects the chat commands to the reply pipeline. bind_reply_pipeline wraps one web access in a
 * std::function, and run_reply turns any pipeline failure into an error event on the channel
 * followed by the same error. send_message trims and checks its text before the pipeline runs.
 * regenerate_message takes the registration itself before touching stored messages and hands it
 * on. stop_generation only asks the job registry to cancel.
 */
#include "commands/chat/reply_commands.hpp"

#include <memory>

#include "chat/chat_event.hpp"
#include "chat/reply_pipeline.hpp"
#include "chat/reply_registration.hpp"
#include "chat/store_steps.hpp"
#include "core/text.hpp"

namespace orvek::commands::chat {

namespace {

// The event is sent first, and the error is returned whatever the send did.
Status report_failure(const shell::Channel& channel, CommandError error) {
  orvek::chat::send_chat_event(channel, orvek::chat::error_event(error));
  return std::unexpected(std::move(error));
}

}  // namespace

ReplyPipeline bind_reply_pipeline(orvek::chat::WebAccess web) {
  // The web access sits in a shared const object, so copies of the returned std::function share
  // one instance and stay cheap to copy.
  return [web = std::make_shared<const orvek::chat::WebAccess>(std::move(web))](
             AppState& state, const std::string& conversation_id, std::optional<std::string> text,
             const shell::Channel& channel, std::optional<JobGuard> registration) {
    return orvek::chat::reply_pipeline(state, *web, conversation_id, std::move(text), channel, std::move(registration));
  };
}

Status run_reply(const ReplyPipeline& pipeline, AppState& state, const std::string& conversation_id,
                 std::optional<std::string> text, const shell::Channel& channel, std::optional<JobGuard> registration) {
  Status outcome = pipeline(state, conversation_id, std::move(text), channel, std::move(registration));
  if (!outcome) return report_failure(channel, std::move(outcome.error()));
  return outcome;
}

Status send_message(const ReplyPipeline& pipeline, AppState& state, const std::string& conversation_id,
                    const std::string& content, const shell::Channel& channel) {
  const std::string_view trimmed = trim_unicode_whitespace(content);
  // This failure skips run_reply, so unlike pipeline failures it sends no error event. For
  // example, content "  \n" trims to empty and fails here.
  if (trimmed.empty()) return std::unexpected(message_error(std::string(kEmptyMessage)));
  return run_reply(pipeline, state, conversation_id, std::string(trimmed), channel);
}

Status regenerate_message(const ReplyPipeline& pipeline, AppState& state, const std::string& conversation_id,
                          const shell::Channel& channel) {
  // Registering before listing means a conversation that is already replying is refused before any
  // message is deleted.
  auto registration = orvek::chat::register_reply(state.generations, conversation_id);
  if (!registration) return report_failure(channel, std::move(registration.error()));
  auto messages = orvek::chat::list_messages_locked(state.database, conversation_id);
  // Failures of the list and of the delete are returned directly, without an error event.
  if (!messages) return std::unexpected(std::move(messages.error()));
  // Only a trailing message whose role is exactly "assistant" is removed. An empty conversation,
  // or one ending with a user message, goes straight to the pipeline with no new text.
  if (!messages->empty() && messages->back().role == "assistant") {
    if (auto deleted = orvek::chat::delete_last_reply(state.database, messages->back().id); !deleted) return deleted;
  }
  return run_reply(pipeline, state, conversation_id, std::nullopt, channel, std::move(*registration));
}

bool stop_generation(AppState& state, const std::string& conversation_id) {
  return cancel_registered(state.generations, conversation_id);
}

}  // namespace orvek::commands::chat
