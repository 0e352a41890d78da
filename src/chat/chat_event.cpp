/*
 * Turns each ChatEvent alternative into one ordered JSON object, writing "type" before the other
 * keys so that insertion order fixes the key order. Overloaded gathers one lambda per alternative,
 * and std::visit calls the one that matches the held value. Messages and citations are serialized
 * by the database layer's own functions. error_event and send_chat_event both feed into this
 * serializer.
 */
#include "chat/chat_event.hpp"

#include "core/error.hpp"
#include "db/repo/stored_json.hpp"

namespace orvek::chat {

namespace {
// Inherits the call operator of every lambda, so std::visit picks the alternative through ordinary
// overload resolution. An alternative with no matching lambda fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
}  // namespace

nlohmann::ordered_json serialize_chat_event(const ChatEvent& event) {
  nlohmann::ordered_json out;
  std::visit(Overloaded{
                 [&](const UserMessageEvent& e) {
                   out["type"] = "userMessage";
                   out["message"] = db::serialize_chat_message(e.message);
                 },
                 [&](const StatusEvent& e) {
                   out["type"] = "status";
                   out["stage"] = e.stage;
                 },
                 [&](const CitationsEvent& e) {
                   out["type"] = "citations";
                   // Built as an explicit array, so an event with no citations still writes
                   // "citations" as [] rather than null.
                   nlohmann::ordered_json list = nlohmann::ordered_json::array();
                   for (const auto& citation : e.citations) list.push_back(db::serialize_citation(citation));
                   out["citations"] = std::move(list);
                 },
                 [&](const WebQueryEvent& e) {
                   out["type"] = "webQuery";
                   out["query"] = e.query;
                 },
                 [&](const ContentEvent& e) {
                   out["type"] = "content";
                   out["delta"] = e.delta;
                 },
                 [&](const ReasoningEvent& e) {
                   out["type"] = "reasoning";
                   out["delta"] = e.delta;
                 },
                 [&](const DoneEvent& e) {
                   out["type"] = "done";
                   out["message"] = db::serialize_chat_message(e.message);
                 },
                 [&](const ErrorEvent& e) {
                   out["type"] = "error";
                   out["code"] = e.code;
                   out["message"] = e.message;
                 },
             },
             event);
  return out;
}

ErrorEvent error_event(const CommandError& error) {
  // The code is placed into the event's own string, so the event does not depend on the error
  // after this returns.
  return ErrorEvent{std::string(error_code(error)), error_display(error)};
}

bool send_chat_event(const shell::Channel& channel, const ChatEvent& event) {
  // The event is serialized again on every send, and the channel's result is returned unchanged.
  return channel.send(serialize_chat_event(event));
}

}  // namespace orvek::chat
