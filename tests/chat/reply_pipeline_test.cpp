// The reply pipeline through send_message and regenerate_message, against the stand-in
// engine: the events the page receives, what is stored, what the engine is asked, and how
// stops, a second send, memory and the context shape the reply.
#include "chat/reply_pipeline.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "chat/chat_log.hpp"
#include "chat/prompt_assembly.hpp"
#include "chat/store_steps.hpp"
#include "commands/chat/conversations.hpp"
#include "models/engine/status.hpp"
#include "models/resources/activity.hpp"
#include "reply_fixture.hpp"
#include "support/log_capture.hpp"

namespace orvek::test {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

const std::string kTask =
    "سؤال المستخدم هو المهمة. الحقائق التي يكتبها داخل سؤاله جزء من السؤال، ولا تُعامل كأنها معلومة خارجية مفقودة.";

// A provider of another name that answers from a list and keeps what it was asked.
class RecordingProvider : public providers::Provider {
 public:
  std::string_view provider_name() const override { return "rec"; }
  bool provider_prepare(std::string_view) override { return false; }
  Result<providers::ChatOutcome> provider_chat(const providers::ChatRequest& request, const providers::DeltaSink& sink,
                                               std::stop_token) override {
    {
      std::lock_guard hold(mutex_);
      requests_.push_back(request);
    }
    sink({providers::DeltaKind::content, "Recorded answer."});
    return providers::ChatOutcome{.tokens_per_sec = 7.0, .completion_tokens = 1, .finish_reason = "stop"};
  }
  Result<providers::Embeddings> provider_embed(std::string_view, std::span<const std::string>) override {
    return std::unexpected(message_error("no embeddings here"));
  }
  std::vector<providers::ChatRequest> requests() {
    std::lock_guard hold(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::vector<providers::ChatRequest> requests_;
};

class Reply : public StandInReply {
 protected:
  explicit Reply(std::uint32_t chat_context_length = 8192) : StandInReply(chat_context_length) {}

  // The stored messages of a conversation: role and content.
  std::vector<std::pair<std::string, std::string>> stored(const std::string& conversation) {
    auto listed = chat::list_messages_locked(rig.state->database, conversation);
    EXPECT_TRUE(listed.has_value());
    std::vector<std::pair<std::string, std::string>> messages;
    for (const auto& message : listed.value_or(std::vector<db::ChatMessage>{})) {
      messages.emplace_back(message.role, message.content);
    }
    return messages;
  }
  json done_message(const ChannelRecorder& page) {
    for (const auto& event : page.messages()) {
      if (event["type"] == "done") return event["message"];
    }
    return nullptr;
  }
  // Runs one reply and answers its events.
  Lines reply(const std::string& conversation, const std::string& text) {
    auto page = new_page();
    static_cast<void>(rig.send(conversation, text, *page));
    return event_lines(*page);
  }
  // Sends on a thread of its own; the future holds the command's outcome.
  std::future<Status> send_async(const std::string& conversation, const std::string& text,
                                 std::shared_ptr<ChannelRecorder> page) {
    return std::async(std::launch::async, [=, this] { return rig.send(conversation, text, *page); });
  }
  std::shared_ptr<RecordingProvider> register_recording_provider() {
    auto provider = std::make_shared<RecordingProvider>();
    rig.state->providers.providers["rec"] = provider;
    return provider;
  }
};

TEST_F(Reply, TheFirstReplyLoadsTheModelAndStoresTheAnswer) {
  script({answer_of({"Hel", "lo"})});
  const std::string conversation = rig.conversation();
  auto page = new_page();
  // The surrounding spaces are trimmed before the question is stored and echoed, so both the
  // userMessage event and the stored row hold the bare text.
  const Status sent = rig.send(conversation, "  مرحبا  ", *page);
  ASSERT_TRUE(sent.has_value()) << error_debug(sent.error()) << "\n" << nlohmann::json(event_lines(*page)).dump();
  // A fresh fixture has no chat engine running, so loading_model comes before generating; the
  // warm-up below removes it from later expectations.
  EXPECT_EQ(event_lines(*page),
            (Lines{"userMessage", "status:loading_model", "status:generating", "content:Hel", "content:lo", "done"}));
  EXPECT_EQ(page->messages()[0]["message"]["content"], "مرحبا");
  const json done = done_message(*page);
  EXPECT_EQ(done["role"], "assistant");
  EXPECT_EQ(done["content"], "Hello");
  EXPECT_EQ(done["reasoning"], nullptr);
  // The scripted answer sets no speed and the reply reports 25.0; the case below that scripts a
  // speed of 3.5 gets 3.5 instead.
  EXPECT_EQ(done["tokensPerSec"], 25.0);
  // No web step ran, so the done message has no webQuery key at all, not even a null one.
  EXPECT_FALSE(done.contains("webQuery"));
  EXPECT_EQ(stored(conversation),
            (std::vector<std::pair<std::string, std::string>>{{"user", "مرحبا"}, {"assistant", "Hello"}}));
  // After a finished reply the generation registry is free again, and the engine's activity counts
  // no chat job.
  EXPECT_FALSE(registry_busy(rig.state->generations));
  EXPECT_EQ(models::chat_job_count(*rig.state->local_provider->engine().activity), 0u);
}

// One scripted engine answer with the events expected after userMessage and, when a reply is kept,
// what the done message and the stored row must hold.
struct StreamCase {
  const char* name;
  json answer;
  Lines events;                // after userMessage
  std::optional<json> stored;  // {content, reasoning, tokensPerSec} of the stored reply, none: no reply stored
};

TEST_F(Reply, EventSequencesAndWhatIsStored) {
  script({answer_of({"warm"})});
  // This reply runs once so the engine is already serving, and no case below expects
  // status:loading_model.
  ASSERT_EQ(reply(rig.conversation(), "warm up").back(), "done");  // the engine now runs: no loading_model below

  // The cases show the rules. Partial text before an error is kept, with a null speed because no
  // outcome arrived. An error before any piece, a 500, or no pieces stores nothing. Text made only
  // of line feeds is still streamed, but then counts as an empty reply.
  const StreamCase cases[] = {
      {"plain",
       answer_of({"A", "B"}),
       {"status:generating", "content:A", "content:B", "done"},
       json{{"content", "AB"}, {"reasoning", nullptr}, {"tokensPerSec", 25.0}}},
      {"reasoning only",
       {{"pieces", {{{"reasoning", "thinking"}}}}},
       {"status:generating", "reasoning:thinking", "done"},
       json{{"content", ""}, {"reasoning", "thinking"}, {"tokensPerSec", 25.0}}},
      {"reasoning then content",
       {{"pieces", {{{"reasoning", "r"}}, {{"content", "c"}}}}, {"speed", 3.5}},
       {"status:generating", "reasoning:r", "content:c", "done"},
       json{{"content", "c"}, {"reasoning", "r"}, {"tokensPerSec", 3.5}}},
      {"error after partial text",
       {{"pieces", {{{"content", "Part"}}, {{"error", {{"message", "boom"}}}}}}},
       {"status:generating", "content:Part", "done"},
       json{{"content", "Part"}, {"reasoning", nullptr}, {"tokensPerSec", nullptr}}},
      {"error before any piece",
       {{"pieces", {{{"error", {{"message", "boom"}}}}}}},
       {"error:engine_error"},
       std::nullopt},
      {"engine answers 500", {{"status", 500}, {"body", "overloaded"}}, {"error:engine_error"}, std::nullopt},
      {"empty", {{"pieces", json::array()}}, {"error:empty_reply"}, std::nullopt},
      {"line feeds only",
       answer_of({"\n\n"}),
       {"status:generating", "content:\n\n", "error:empty_reply"},
       std::nullopt},
  };
  // Each case gets a new conversation, so stored() sees only that case's question and reply.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script({c.answer});
    const std::string conversation = rig.conversation();
    auto page = new_page();
    const Status sent = rig.send(conversation, "سؤال", *page);
    Lines expected{"userMessage"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(event_lines(*page), expected);
    // The send succeeds exactly when an assistant reply is stored; every failure here leaves only
    // the question.
    EXPECT_EQ(sent.has_value(), c.stored.has_value());
    const auto messages = stored(conversation);
    if (c.stored) {
      ASSERT_EQ(messages.size(), 2u);
      const json done = done_message(*page);
      EXPECT_EQ(done["content"], (*c.stored)["content"]);
      EXPECT_EQ(done["reasoning"], (*c.stored)["reasoning"]);
      EXPECT_EQ(done["tokensPerSec"], (*c.stored)["tokensPerSec"]);
      EXPECT_EQ(messages[1].second, (*c.stored)["content"]);
    } else {
      EXPECT_EQ(messages.size(), 1u);  // the question stays
      ASSERT_FALSE(sent.has_value());
      // On failure the last page event carries the same display text that the returned error
      // gives.
      EXPECT_EQ(page->messages().back()["message"], error_display(sent.error()));
    }
  }
  // The empty case is run once more, to pin the full display text of empty_reply.
  const auto failed = new_page();
  script({{{"pieces", json::array()}}});
  const Status empty = rig.send(rig.conversation(), "سؤال", *failed);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(error_display(empty.error()), "empty_reply: the model returned an empty reply");
}

// An error the engine sends after part of the reply may quote the conversation: the log
// keeps its error code and type, the page the reply so far.
TEST_F(Reply, AStreamErrorAfterPartialOutputIsLoggedByItsCodeAndTypeOnly) {
  const LogCapture log(chat::chat_log());
  // The engine's error message quotes the user's text, card digits included.
  const json error = {{"code", 500}, {"message", "Failed to parse tool call: 'my card is 4111 1111'"},
                      {"type", "server_error"}};
  script({{{"pieces", {{{"content", "Part"}}, {{"error", error}}}}}});
  auto page = new_page();
  const Status sent = rig.send(rig.conversation(), "my card is 4111 1111", *page);
  // Output had already arrived, so the send still succeeds and keeps "Part".
  ASSERT_TRUE(sent.has_value()) << error_debug(sent.error());
  // Only the error code and type reach the log; the quoted message, with the digits, is left out.
  EXPECT_EQ(log.lines(), Lines{"warning stream ended with error after partial output: engine_error: an error event "
                               "(error code 500, type server_error)"});
}

TEST_F(Reply, AnUntitledConversationTakesItsTitleFromTheFirstLine) {
  script({answer_of({"ok"})});
  const std::string conversation = rig.conversation();
  // The first line has 60 characters; the title keeps 48 of them and adds "…", and the text after
  // the line feed is ignored.
  const std::string long_line(60, 'x');
  reply(conversation, long_line + "\nthe second line");
  EXPECT_EQ(rig.text("SELECT title FROM conversations WHERE id = '" + conversation + "'"), std::string(48, 'x') + "…");

  // A conversation that already has a title keeps it on later replies.
  reply(conversation, "another question");
  EXPECT_EQ(rig.text("SELECT title FROM conversations WHERE id = '" + conversation + "'"), std::string(48, 'x') + "…");

  // Renaming to spaces only makes the conversation untitled again, so the next reply sets a new
  // title.
  ASSERT_TRUE(commands::chat::rename_conversation(rig.state->database, conversation, "  ").has_value());
  const std::string arabic = "ما هي أفضل الطرق لتعلم البرمجة بلغة سي بلس بلس للمبتدئين في المنزل؟";
  reply(conversation, arabic + "\nتفاصيل");
  const std::string title = rig.text("SELECT title FROM conversations WHERE id = '" + conversation + "'");
  EXPECT_EQ(title, "ما هي أفضل الطرق لتعلم البرمجة بلغة سي بلس بلس ل…");  // 48 characters, not bytes

  const std::string other = rig.conversation();
  // A short first line is kept whole with no "…"; trailing spaces and the line feed are trimmed,
  // while the inner tab stays.
  reply(other, "قصير\tجدا   \n");
  EXPECT_EQ(rig.text("SELECT title FROM conversations WHERE id = '" + other + "'"), "قصير\tجدا");
}

TEST_F(Reply, TheEngineIsAskedWithTheAssistantsParametersInstructionsAndHistory) {
  script({answer_of({"first answer"})});
  const std::string conversation = rig.conversation();
  reply(conversation, "first question");
  // These values apply from the second reply on; asked[0] still used the assistant's earlier
  // settings.
  rig.exec(
      "UPDATE assistants SET temperature = 0.25, top_p = 0.5, max_tokens = 10, system_prompt = ' Be brief. '"
      " WHERE id = 'orvek';");
  reply(conversation, "second question");
  rig.exec("UPDATE assistants SET max_tokens = 100000 WHERE id = 'orvek';");
  reply(conversation, "third question");
  rig.exec("DELETE FROM assistants WHERE id = 'orvek';");
  reply(conversation, "fourth question");

  const auto asked = requests();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[1]["model"], test::kReplyModelKey);
  EXPECT_EQ(asked[1]["temperature"], 0.25);
  EXPECT_EQ(asked[1]["top_p"], 0.5);
  // The stored max_tokens of 10 is raised to 64 in the request.
  EXPECT_EQ(asked[1]["max_tokens"], 64);
  // The system prompt is trimmed and followed by a blank line and kTask; the history follows in
  // stored order, ending with the new question.
  EXPECT_EQ(asked[1]["messages"], json::parse(R"([
      {"content": "Be brief.\n\n)" + kTask + R"(", "role": "system"},
      {"content": "first question", "role": "user"},
      {"content": "first answer", "role": "assistant"},
      {"content": "second question", "role": "user"}])"));
  // 100000 is cut to 8192, which equals this fixture's context length.
  EXPECT_EQ(asked[2]["max_tokens"], 8192);
  // Without an assistant: the defaults and no instructions.
  EXPECT_EQ(asked[3]["temperature"], 0.7);
  EXPECT_EQ(asked[3]["top_p"], 0.9);
  EXPECT_EQ(asked[3]["max_tokens"], 1024);
  EXPECT_EQ(asked[3]["messages"][0]["content"], kTask);
  // 8 = the system message, three earlier question and answer pairs (6), and the fourth question.
  EXPECT_EQ(asked[3]["messages"].size(), 8u);
}

TEST_F(Reply, RegenerateAnswersTheLastQuestionAgainInPlaceOfTheLastReply) {
  script({answer_of({"one"}), answer_of({"two"})});
  const std::string conversation = rig.conversation();
  reply(conversation, "question");
  auto page = new_page();
  // Regenerating emits no userMessage. The "one" reply is replaced, not kept beside "two".
  ASSERT_TRUE(rig.regenerate(conversation, *page).has_value());
  EXPECT_EQ(event_lines(*page), (Lines{"status:generating", "content:two", "done"}));
  EXPECT_EQ(stored(conversation),
            (std::vector<std::pair<std::string, std::string>>{{"user", "question"}, {"assistant", "two"}}));
  // The regenerate request ends with the stored question, which is not stored a second time.
  EXPECT_EQ(requests()[1]["messages"].back()["content"], "question");

  const std::string empty = rig.conversation();
  auto nothing = new_page();
  // A conversation with no user message is refused with a generic error event; no engine call is
  // made.
  const Status refused = rig.regenerate(empty, *nothing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(error_display(refused.error()), "no user message to answer");
  EXPECT_EQ(event_lines(*nothing), Lines{"error:error"});
}

TEST_F(Reply, FailuresBeforeTheQuestionIsStoredStoreNothing) {
  auto page = new_page();
  // An unknown conversation fails before anything is stored, so the page gets no userMessage
  // event, only not_found.
  Status missing = rig.send("no-such-conversation", "hello", *page);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(error_display(missing.error()), "not_found: conversation not found");
  EXPECT_EQ(event_lines(*page), Lines{"error:not_found"});

  const std::string conversation = rig.conversation();
  // The active model setting names a model with no file, so the send fails with model_missing
  // before the question is stored. The title stays empty too.
  rig.set_setting("activeModel", "gone@Q4_K_M");
  page = new_page();
  Status unchosen = rig.send(conversation, "hello", *page);
  ASSERT_FALSE(unchosen.has_value());
  EXPECT_EQ(event_lines(*page), Lines{"error:model_missing"});
  EXPECT_TRUE(stored(conversation).empty());
  EXPECT_EQ(rig.text("SELECT title FROM conversations WHERE id = '" + conversation + "'"), "");
}

TEST_F(Reply, RetrievalTopKFromTheSetting) {
  // The whole setting must read as a decimal count with at most one leading "+", and the result is
  // held to 1 through 10. So "0" gives 1, "25" and "010" give 10, and the largest 64-bit value
  // also gives 10. Signs, spaces, other text, an empty string, or a value past 64 bits give 4.
  const std::pair<const char*, std::size_t> cases[] = {
      {"0", 1},
      {"25", 10},
      {"+3", 3},
      {"-3", 4},
      {"x", 4},
      {"", 4},
      {"7", 7},
      {"+", 4},
      {"3 ", 4},
      {"++3", 4},
      {"010", 10},
      {"99999999999999999999999", 4},
      {"18446744073709551615", 10},
  };
  for (const auto& [setting, expected] : cases) EXPECT_EQ(chat::retrieval_top_k(setting), expected) << setting;
}

// A key of another provider names no file and needs no engine; it is budgeted with 32768
// tokens, so a long history that would not fit the local default still goes.
TEST_F(Reply, AKeyOfAnotherProviderSkipsTheFileAndTheEngine) {
  auto provider = register_recording_provider();
  const std::string conversation = rig.conversation();
  ASSERT_TRUE(commands::chat::set_conversation_model(rig.state->database, conversation, "rec:model-x").has_value());
  // The four inserted rows make 24000 characters of history, more than the local default context
  // would take.
  const std::string long_text(6000, 'h');
  rig.exec(
      "INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES "
      "('h1', '" +
      conversation + "', 'user', '" + long_text +
      "', 1), "
      "('h2', '" +
      conversation + "', 'assistant', '" + long_text +
      "', 2), "
      "('h3', '" +
      conversation + "', 'user', '" + long_text +
      "', 3), "
      "('h4', '" +
      conversation + "', 'assistant', '" + long_text + "', 4);");
  EXPECT_EQ(reply(conversation, "and now?"),
            (Lines{"userMessage", "status:generating", "content:Recorded answer.", "done"}));
  // The "rec:" prefix is stripped, so the provider is asked for "model-x".
  const auto asked = provider->requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].model, "model-x");
  EXPECT_EQ(asked[0].messages.size(), 6u);  // both old pairs: 24000 characters within 2 x free
  // No local chat engine was started, and the scripted local engine received no request.
  EXPECT_FALSE(models::engine_status_snapshot(*rig.state->engine).chat.has_value());
  EXPECT_TRUE(requests().empty());
}

TEST_F(Reply, AStopDuringTheStreamCancelsAndStoresNothingButTheQuestion) {
  // The stall piece holds the stream open after "partial", so the stop lands while the reply is
  // streaming.
  script({{{"pieces", {{{"content", "partial"}}, {{"stall", true}}}}}});
  const std::string conversation = rig.conversation();
  auto page = new_page();
  auto sending = send_async(conversation, "question", page);
  // The test waits for the first content event, so the stop lands mid-stream and not before
  // generation starts.
  ASSERT_TRUE(page->wait_for([](const json& event) { return event["type"] == "content"; }));
  ASSERT_TRUE(commands::chat::stop_generation(*rig.state, conversation));
  const Status stopped = sending.get();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(error_display(stopped.error()), "cancelled: generation cancelled");
  EXPECT_EQ(event_lines(*page),
            (Lines{"userMessage", "status:loading_model", "status:generating", "content:partial", "error:cancelled"}));
  // The partial text is discarded, and only the question remains stored.
  EXPECT_EQ(stored(conversation), (std::vector<std::pair<std::string, std::string>>{{"user", "question"}}));
  // With no reply running, a second stop finds nothing and returns false.
  EXPECT_FALSE(commands::chat::stop_generation(*rig.state, conversation));
}

TEST_F(Reply, ASecondSendWhileAReplyRunsIsBusyAndLeavesTheFirstAlone) {
  // The 1500 ms pause keeps the first reply running while the second send and the regenerate are
  // tried.
  script({{{"pieces", {{{"content", "slow "}}, {{"pause_ms", 1500}}, {{"content", "answer"}}}}}});
  const std::string conversation = rig.conversation();
  auto first = new_page();
  auto sending = send_async(conversation, "first", first);
  ASSERT_TRUE(first->wait_for([](const json& event) { return event["type"] == "content"; }));

  auto second = new_page();
  const Status busy = rig.send(conversation, "second", *second);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(error_display(busy.error()), "busy: a reply is already being generated");
  EXPECT_EQ(event_lines(*second), Lines{"error:busy"});
  auto regenerated = new_page();
  // Regenerating is refused as well while a reply is running in the same conversation.
  EXPECT_FALSE(rig.regenerate(conversation, *regenerated).has_value());

  ASSERT_TRUE(sending.get().has_value());
  EXPECT_EQ(event_lines(*first).back(), "done");
  EXPECT_EQ(stored(conversation),
            (std::vector<std::pair<std::string, std::string>>{{"user", "first"}, {"assistant", "slow answer"}}));
  // Only the first reply ever reached the engine.
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(Reply, AtTheLowestLevelTheReplyWaitsForIndexingToEnd) {
  script({answer_of({"ok"})});
  MachineMemory::set(8, 6);  // level 0
  auto& activity = *rig.state->local_provider->engine().activity;
  // One embedding job is marked as running. At level 0 the reply waits until the thread below
  // clears it after 300 ms, so the reply takes at least that long.
  activity.lock()->embedding_jobs = 1;
  const auto started = std::chrono::steady_clock::now();
  std::thread indexing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    activity.lock()->embedding_jobs = 0;
  });
  const Lines events = reply(rig.conversation(), "question");
  indexing.join();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_EQ(events.back(), "done");
}

TEST_F(Reply, AtTheLowestLevelIndexingPast20SecondsEndsTheReply) {
  MachineMemory::set(8, 6);
  // Nothing clears the job, so the send waits its full 20 seconds, then ends with embedding_busy
  // after the question event.
  rig.state->local_provider->engine().activity->lock()->embedding_jobs = 1;
  const std::string conversation = rig.conversation();
  auto page = new_page();
  const auto started = std::chrono::steady_clock::now();
  const Status waited = rig.send(conversation, "question", *page);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(error_display(waited.error()), "embedding_busy: Document indexing is still using memory.");
  EXPECT_EQ(event_lines(*page), (Lines{"userMessage", "error:embedding_busy"}));
  // The counter is reset so the running job does not outlast this test.
  rig.state->local_provider->engine().activity->lock()->embedding_jobs = 0;
}

TEST_F(Reply, AStopDuringTheWaitForIndexingCancelsAtOnce) {
  MachineMemory::set(8, 6);
  rig.state->local_provider->engine().activity->lock()->embedding_jobs = 1;
  const std::string conversation = rig.conversation();
  auto page = new_page();
  auto sending = send_async(conversation, "question", page);
  // userMessage arrives before the wait for indexing, so a stop sent now lands during that wait.
  ASSERT_TRUE(page->wait_for([](const json& event) { return event["type"] == "userMessage"; }));
  ASSERT_TRUE(commands::chat::stop_generation(*rig.state, conversation));
  const Status stopped = sending.get();
  // The job is cleared before the assertions, so a failed assertion cannot leave it set.
  rig.state->local_provider->engine().activity->lock()->embedding_jobs = 0;
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(error_display(stopped.error()), "cancelled: generation cancelled");
  EXPECT_EQ(event_lines(*page), (Lines{"userMessage", "error:cancelled"}));
  EXPECT_EQ(stored(conversation), (std::vector<std::pair<std::string, std::string>>{{"user", "question"}}));
}

TEST_F(Reply, AtTheLowestLevelWithoutDocumentsTheEmbeddingEngineKeepsRunning) {
  auto provider = register_recording_provider();
  test::write_file(rig.root() / "models" / "tiny-embed@Q8_0.gguf", "GGUF stand-in");
  // This call starts the embedding engine on the model file written above, which the next line
  // checks.
  static_cast<void>(rig.state->local_provider->provider_embed("tiny-embed@Q8_0", std::vector<std::string>{"x"}));
  ASSERT_TRUE(models::engine_status_snapshot(*rig.state->engine).embedding.has_value());

  MachineMemory::set(8, 6);
  const std::string conversation = rig.conversation();
  // The chat model belongs to the recording provider, so no local chat engine has to be loaded at
  // level 0.
  ASSERT_TRUE(commands::chat::set_conversation_model(rig.state->database, conversation, "rec:m").has_value());
  EXPECT_EQ(reply(conversation, "question").back(), "done");
  EXPECT_TRUE(models::engine_status_snapshot(*rig.state->engine).embedding.has_value());
}

TEST_F(Reply, MemoryFallingUnder1GiBBeforeTheStreamEndsTheReply) {
  script({answer_of({"ok"})});
  rig.set_context_size(2048);  // what the admission allows with little memory too: the engine will match
  ASSERT_EQ(reply(rig.conversation(), "warm up").back(), "done");  // the chat engine serves the model now
  // 16 GiB in total but 900 MiB available, under the 1 GiB the reply needs once the engine is
  // serving.
  MachineMemory::set_bytes(std::uint64_t{16} << 30, std::uint64_t{900} << 20);
  const std::string conversation = rig.conversation();
  auto page = new_page();
  const Status low = rig.send(conversation, "question", *page);
  ASSERT_FALSE(low.has_value());
  EXPECT_EQ(error_display(low.error()),
            "session_memory: Available memory fell too low to continue this reply. The model file was not changed.");
  EXPECT_EQ(event_lines(*page), (Lines{"userMessage", "error:session_memory"}));
  // Only the warm-up request reached the engine; the low-memory reply never asked it.
  EXPECT_EQ(requests().size(), 1u);
}

// The tiny model is known with 2048 tokens of context; 8192 are configured.
class ReducedContextReply : public Reply {
 protected:
  ReducedContextReply() : Reply(2048) {}
};

TEST_F(ReducedContextReply, IsAnnouncedAndBudgeted) {
  script({answer_of({"ok"})});
  // 8192 tokens are configured, but the model is known with 2048, so status:context_limited is
  // sent first.
  rig.set_context_size(8192);
  const std::string conversation = rig.conversation();
  // Four old messages of 600 characters each: two pairs, of which the 2048-token budget keeps only
  // the newest.
  const std::string old(600, 'o');
  rig.exec(
      "INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES "
      "('h1', '" +
      conversation + "', 'user', '" + old +
      "', 1), "
      "('h2', '" +
      conversation + "', 'assistant', '" + old +
      "', 2), "
      "('h3', '" +
      conversation + "', 'user', '" + old +
      "', 3), "
      "('h4', '" +
      conversation + "', 'assistant', '" + old + "', 4);");
  EXPECT_EQ(reply(conversation, "question"), (Lines{"userMessage", "status:context_limited", "status:loading_model",
                                                    "status:generating", "content:ok", "done"}));
  // 2048 tokens leave room for the newest pair only; 8192 would have taken both.
  EXPECT_EQ(requests().at(0)["messages"].size(), 4u);
}

}  // namespace
}  // namespace orvek::test
