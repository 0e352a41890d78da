// The events a reply streams to the page on the channel of send_message or
// regenerate_message. Each is one JSON object whose first key "type" names the variant,
// followed by the variant's keys in the order below.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "db/repo/records.hpp"
#include "shell/channel.hpp"

namespace orvek::chat {

// The stages a `status` event names.
namespace stage {
inline constexpr std::string_view kSearching = "searching";             // before document retrieval
inline constexpr std::string_view kSearchingWeb = "searching_web";      // before the first web search
inline constexpr std::string_view kWebUnavailable = "web_unavailable";  // a search ran, nothing remains
inline constexpr std::string_view kContextLimited = "context_limited";  // the engine runs with less context
inline constexpr std::string_view kLoadingModel = "loading_model";      // the model must be loaded first
inline constexpr std::string_view kGenerating = "generating";           // at the first streamed piece
}  // namespace stage

struct UserMessageEvent {
  db::ChatMessage message;  // as stored
};
struct StatusEvent {
  std::string_view stage;  // one of chat::stage
};
struct CitationsEvent {
  std::vector<db::Citation> citations;
};
struct WebQueryEvent {
  std::string query;
};
struct ContentEvent {
  std::string delta;
};
struct ReasoningEvent {
  std::string delta;
};
struct DoneEvent {
  db::ChatMessage message;  // the stored assistant message
};
struct ErrorEvent {
  std::string code;
  std::string message;
};

using ChatEvent = std::variant<UserMessageEvent, StatusEvent, CitationsEvent, WebQueryEvent, ContentEvent,
                               ReasoningEvent, DoneEvent, ErrorEvent>;

// userMessage{message}, status{stage}, citations{citations}, webQuery{query},
// content{delta}, reasoning{delta}, done{message}, error{code, message}.
nlohmann::ordered_json serialize_chat_event(const ChatEvent& event);

// The `error` event of a failure: its code and display text, as serialize_error gives them.
ErrorEvent error_event(const CommandError& error);

// Hands the event to the page; false when it could not be delivered. Callers ignore a
// failed send: a page that has gone away never stops a reply.
bool send_chat_event(const shell::Channel& channel, const ChatEvent& event);

}  // namespace orvek::chat
