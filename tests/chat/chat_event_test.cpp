// The chat events as the page receives them: exact JSON text, key order included.
#include "chat/chat_event.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/channel_recorder.hpp"

namespace orvek::chat {
namespace {

// Checks the JSON text that serialize_chat_event gives for each chat event, comparing dumped
// strings so that key order, escaping and which keys appear or are left out all count.
// stored_reply gives a finished assistant message that the done cases reuse and vary. Error events
// are built with error_event from CommandError values, and a last test sends events over a
// shell::Channel through a ChannelRecorder to see what send_chat_event returns once the page has
// gone away.
db::ChatMessage stored_reply() {
  return db::ChatMessage{.id = "m2",
                         .conversation_id = "c1",
                         .role = "assistant",
                         .content = "مرحبا",
                         .reasoning = std::nullopt,
                         .citations = {},
                         .tokens_per_sec = 12.5,
                         .web_query = std::nullopt,
                         .created_at = 7};
}

// One table row: an event and the exact text its dump must equal.
struct EventCase {
  ChatEvent event;
  std::string json;
};

TEST(ChatEvents, EachVariantIsWrittenWithTypeFirstAndItsKeysInOrder) {
  // Unset fields still show as keys: reasoning and tokensPerSec come out as null, but an unset
  // web_query leaves no webQuery key at all.
  db::ChatMessage question{.id = "m1", .conversation_id = "c1", .role = "user", .content = "سؤال", .created_at = 5};
  db::ChatMessage searched = stored_reply();
  searched.web_query = "سعر الذهب";
  searched.reasoning = "r";
  // Empty document_id stays "" and an unset page becomes null; url, set only here, is written
  // last, while the document citation below has no url key.
  const db::Citation web{.index = 2,
                         .document_id = "",
                         .document_name = "T",
                         .page = std::nullopt,
                         .snippet = "s",
                         .url = "https://a.example/x"};
  const db::Citation document{.index = 1, .document_id = "d1", .document_name = "r.pdf", .page = 3, .snippet = "p"};
  // The content delta holds a real quote and line feed, which the dump must escape as \" and \n to
  // match the raw strings.
  const EventCase cases[] = {
      {UserMessageEvent{question},
       R"({"type":"userMessage","message":{"id":"m1","conversationId":"c1","role":"user","content":"سؤال",)"
       R"("reasoning":null,"citations":[],"tokensPerSec":null,"createdAt":5}})"},
      {StatusEvent{stage::kSearching}, R"({"type":"status","stage":"searching"})"},
      {StatusEvent{stage::kSearchingWeb}, R"({"type":"status","stage":"searching_web"})"},
      {StatusEvent{stage::kWebUnavailable}, R"({"type":"status","stage":"web_unavailable"})"},
      {StatusEvent{stage::kContextLimited}, R"({"type":"status","stage":"context_limited"})"},
      {StatusEvent{stage::kLoadingModel}, R"({"type":"status","stage":"loading_model"})"},
      {StatusEvent{stage::kGenerating}, R"({"type":"status","stage":"generating"})"},
      {CitationsEvent{{document, web}},
       R"({"type":"citations","citations":[{"index":1,"documentId":"d1","documentName":"r.pdf","page":3,)"
       R"("snippet":"p"},{"index":2,"documentId":"","documentName":"T","page":null,"snippet":"s",)"
       R"("url":"https://a.example/x"}]})"},
      {CitationsEvent{}, R"({"type":"citations","citations":[]})"},
      {WebQueryEvent{"سعر الذهب"}, R"({"type":"webQuery","query":"سعر الذهب"})"},
      {ContentEvent{"Hel\"lo\n"}, R"({"type":"content","delta":"Hel\"lo\n"})"},
      {ReasoningEvent{"hmm"}, R"({"type":"reasoning","delta":"hmm"})"},
      {DoneEvent{stored_reply()},
       R"({"type":"done","message":{"id":"m2","conversationId":"c1","role":"assistant","content":"مرحبا",)"
       R"("reasoning":null,"citations":[],"tokensPerSec":12.5,"createdAt":7}})"},
      {DoneEvent{searched},
       R"({"type":"done","message":{"id":"m2","conversationId":"c1","role":"assistant","content":"مرحبا",)"
       R"("reasoning":"r","citations":[],"tokensPerSec":12.5,"webQuery":"سعر الذهب","createdAt":7}})"},
      {ErrorEvent{"cancelled", "cancelled: generation cancelled"},
       R"({"type":"error","code":"cancelled","message":"cancelled: generation cancelled"})"},
  };
  // Each row is checked on its own, so one failing variant still reports the others.
  for (const auto& [event, json] : cases) {
    EXPECT_EQ(serialize_chat_event(event).dump(), json);
  }
}

// A coded error keeps its code and prefixes it to the message; a plain message error gets the code
// "error" with its text unchanged; a database error gets "db" and a "database: " prefix, and its
// number 1 does not appear.
TEST(ChatEvents, AnErrorEventCarriesTheWireFormOfTheError) {
  const CommandError busy_error = coded_error("busy", "a reply is already being generated");
  const std::string busy = serialize_chat_event(error_event(busy_error)).dump();
  EXPECT_EQ(busy, R"({"type":"error","code":"busy","message":"busy: a reply is already being generated"})");
  const std::string plain = serialize_chat_event(error_event(message_error("no user message to answer"))).dump();
  EXPECT_EQ(plain, R"({"type":"error","code":"error","message":"no user message to answer"})");
  const std::string database = serialize_chat_event(error_event(db_error(1, "no such table: x"))).dump();
  EXPECT_EQ(database, R"({"type":"error","code":"db","message":"database: no such table: x"})");
}

// Once the recorder has gone away the send returns false and nothing more is recorded, so only the
// first status event remains.
TEST(ChatEvents, SendingReportsWhetherThePageTookTheEvent) {
  auto page = std::make_shared<test::ChannelRecorder>();
  shell::Channel channel = page->channel();
  EXPECT_TRUE(send_chat_event(channel, StatusEvent{stage::kGenerating}));
  page->go_away();
  EXPECT_FALSE(send_chat_event(channel, ContentEvent{"x"}));
  ASSERT_EQ(page->messages().size(), 1u);
  EXPECT_EQ(page->messages()[0]["stage"], "generating");
}

}  // namespace
}  // namespace orvek::chat
