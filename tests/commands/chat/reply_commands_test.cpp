// The reply commands on a real profile, with a stand-in for the reply pipeline (the real
// one is bound by the command table) and a page that records the chat events.
#include "commands/chat/reply_commands.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat/chat_event.hpp"
#include "commands/chat/chat_fixture.hpp"
#include "support/channel_recorder.hpp"

namespace orvek::test {
namespace {

namespace chat_commands = commands::chat;

// What the stand-in pipeline saw of each call.
struct PipelineCall {
  // The id the pipeline was handed.
  std::string conversation_id;
  std::optional<std::string> text;
  // Whether the pipeline was handed a JobGuard.
  bool held_registration = false;
  // Worked out by trying to register the conversation; a refusal means a registration was held.
  bool registered_meanwhile = false;  // the generation registry held the conversation during the call
};

// SetUp creates one conversation through the command table, and every test works on that id.
class ReplyCommands : public ChatCommands {
 protected:
  void SetUp() override {
    ChatCommands::SetUp();
    conversation = ok("create_conversation")["id"];
  }

  // A pipeline that records its call and answers `outcome`; like the real one it ends
  // the registration before it returns.
  chat_commands::ReplyPipeline pipeline(Status outcome = {}) {
    return [this, outcome](AppState& app, const std::string& id, std::optional<std::string> text, const shell::Channel&,
                           std::optional<JobGuard> registration) {
      // register_job runs while the handed guard is still alive, so a held registration makes it
      // fail and counts as registered; when it succeeds, its guard is a temporary that is dropped
      // at once.
      PipelineCall call{id, std::move(text), registration.has_value(), !register_job(app.generations, id)};
      // Releasing the guard here is what lets registry_busy report the conversation as free after
      // regeneration.
      registration.reset();
      calls.push_back(std::move(call));
      // The default outcome is an empty Status, that is, success.
      return outcome;
    };
  }

  // The caller picks created_at, and get_messages lists by it; the content is "text of " followed
  // by the id.
  void add_message(const std::string& id, const std::string& role, std::int64_t at) {
    exec("INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES ('" + id + "', '" +
         conversation + "', '" + role + "', 'text of " + id + "', " + std::to_string(at) + ");");
  }
  std::vector<std::string> message_ids() {
    std::vector<std::string> ids;
    for (const auto& message : ok("get_messages", {{"conversationId", conversation}})) ids.push_back(message["id"]);
    return ids;
  }

  std::string conversation;
  std::vector<PipelineCall> calls;
  // Commands get page->channel(); messages() holds the events they sent, and go_away() stands in
  // for a closed page.
  std::shared_ptr<ChannelRecorder> page = std::make_shared<ChannelRecorder>();
};

TEST_F(ReplyCommands, WhiteSpaceOnlyIsAnEmptyMessageThatSendsAndStoresNothing) {
  // An empty string, spaces, and a mix of newline, tab, U+00A0 and U+3000 are all refused alike.
  for (const std::string content : {"", "   ", "\n\t\u00a0\u3000 "}) {
    auto sent = chat_commands::send_message(pipeline(), *state, conversation, content, page->channel());
    ASSERT_FALSE(sent.has_value());
    // The message carries no code prefix, and the refusal comes before any event, pipeline call or
    // insert.
    EXPECT_EQ(serialize_error(sent.error()).dump(), R"({"code":"error","message":"empty message"})");
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(page->messages().empty());
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
}

TEST_F(ReplyCommands, SentTextReachesThePipelineTrimmedAndUnregistered) {
  // Both leading spaces and the trailing newline are gone by the time the pipeline sees the text.
  ASSERT_TRUE(chat_commands::send_message(pipeline(), *state, conversation, "  ما الجديد؟\n", page->channel()));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].conversation_id, conversation);
  EXPECT_EQ(calls[0].text, "ما الجديد؟");
  EXPECT_FALSE(calls[0].held_registration);  // the pipeline registers the reply itself
  EXPECT_TRUE(page->messages().empty());
}

TEST_F(ReplyCommands, RunReplySendsOneErrorEventForAFailureAndNoneForSuccess) {
  ASSERT_TRUE(chat_commands::run_reply(pipeline(), *state, conversation, "q", page->channel()));
  EXPECT_TRUE(page->messages().empty());

  // A failure reaches the page as one event of type "error", with the code also put before the
  // message.
  const Status not_found = std::unexpected(coded_error("not_found", "conversation not found"));
  auto failed = chat_commands::run_reply(pipeline(not_found), *state, conversation, "q", page->channel());
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(has_code(failed.error(), "not_found"));
  ASSERT_EQ(page->messages().size(), 1u);
  EXPECT_EQ(page->messages()[0].dump(),
            R"({"code":"not_found","message":"not_found: conversation not found","type":"error"})");
}

TEST_F(ReplyCommands, RunReplyStillFailsWhenThePageIsGone) {
  // With the page gone the event cannot be delivered, but run_reply still returns the pipeline's
  // failure.
  page->go_away();
  const Status no_question = std::unexpected(message_error("no user message to answer"));
  auto failed = chat_commands::run_reply(pipeline(no_question), *state, conversation, std::nullopt, page->channel());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(error_display(failed.error()), "no user message to answer");
}

// The trailing assistant reply m2 is deleted, then the pipeline runs with no text while holding
// the registration taken by regenerate.
TEST_F(ReplyCommands, RegenerateDeletesALastReplyAndAnswersUnderItsOwnRegistration) {
  add_message("m1", "user", 1);
  add_message("m2", "assistant", 2);
  ASSERT_TRUE(chat_commands::regenerate_message(pipeline(), *state, conversation, page->channel()));
  EXPECT_EQ(message_ids(), std::vector<std::string>{"m1"});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].text.has_value());
  EXPECT_TRUE(calls[0].held_registration);
  EXPECT_TRUE(calls[0].registered_meanwhile);
  EXPECT_TRUE(page->messages().empty());
  // The registry is free again because the pipeline dropped its guard before returning.
  EXPECT_FALSE(registry_busy(state->generations));
}

// Nothing is deleted in three situations: an empty conversation, a last message from the user, and
// a last role of "Assistant" with a capital A. The pipeline is still called each time, three calls
// in all.
TEST_F(ReplyCommands, RegenerateKeepsALastUserMessageAndAnEmptyConversation) {
  ASSERT_TRUE(chat_commands::regenerate_message(pipeline(), *state, conversation, page->channel()));
  add_message("m1", "user", 1);
  add_message("m2", "assistant", 2);
  add_message("m3", "user", 3);
  ASSERT_TRUE(chat_commands::regenerate_message(pipeline(), *state, conversation, page->channel()));
  add_message("m4", "Assistant", 4);  // only the exact role counts
  ASSERT_TRUE(chat_commands::regenerate_message(pipeline(), *state, conversation, page->channel()));
  EXPECT_EQ(message_ids(), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
  EXPECT_EQ(calls.size(), 3u);
}

// While a reply of the conversation runs (here: its registration is held), a regeneration
// is refused before it deletes anything: the stored reply stays.
TEST_F(ReplyCommands, RegenerateWhileAReplyRunsAnswersBusyAndKeepsTheLastReply) {
  add_message("m1", "user", 1);
  add_message("m2", "assistant", 2);
  // Holding this guard plays a reply that is already running.
  auto running = register_job(state->generations, conversation);
  ASSERT_TRUE(running.has_value());

  auto refused = chat_commands::regenerate_message(pipeline(), *state, conversation, page->channel());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(serialize_error(refused.error()).dump(),
            R"({"code":"busy","message":"busy: a reply is already being generated"})");
  // A busy refusal also sends an error event, unlike the restore refusal below.
  ASSERT_EQ(page->messages().size(), 1u);
  EXPECT_EQ(page->messages()[0].dump(),
            R"({"code":"busy","message":"busy: a reply is already being generated","type":"error"})");
  EXPECT_EQ(message_ids(), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_TRUE(calls.empty());
}

TEST_F(ReplyCommands, RegenerateDuringARestoreFailsWithoutAnEventAndFreesTheConversation) {
  add_message("m1", "user", 1);
  add_message("m2", "assistant", 2);
  // The restore flag is cleared again before any assertion, so a failed check cannot leave the
  // database marked as restoring.
  set_restoring(true);
  auto refused = chat_commands::regenerate_message(pipeline(), *state, conversation, page->channel());
  set_restoring(false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(has_code(refused.error(), "database_busy"));
  EXPECT_TRUE(page->messages().empty());
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(message_ids(), (std::vector<std::string>{"m1", "m2"}));
  // The registration taken for the attempt is released even though the pipeline never ran.
  EXPECT_FALSE(registry_busy(state->generations));
}

TEST_F(ReplyCommands, StopGenerationAnswersWhetherAReplyWasRunning) {
  // Nothing runs yet, so the answer is false.
  EXPECT_EQ(ok("stop_generation", {{"conversationId", conversation}}), false);
  {
    auto running = register_job(state->generations, conversation);
    ASSERT_TRUE(running.has_value());
    // Stopping cancels the running job, and a second stop still answers true while the guard
    // lives; another conversation's id answers false.
    EXPECT_EQ(ok("stop_generation", {{"conversationId", conversation}}), true);
    EXPECT_TRUE(running->cancelled());
    EXPECT_EQ(ok("stop_generation", {{"conversationId", conversation}}), true);
    EXPECT_EQ(ok("stop_generation", {{"conversationId", "another"}}), false);
  }
  // The guard went out of scope with the block, so nothing is running again.
  EXPECT_EQ(ok("stop_generation", {{"conversationId", conversation}}), false);
}

}  // namespace
}  // namespace orvek::test
