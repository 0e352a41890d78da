// A model's own control tokens in a document passage or in the history reach the real
// engine defused: the engine's count of prompt tokens is the one it gives the same reply
// whose text held the defused mark in their place. Live, the twenty "</s>" of the tiny
// model's vocabulary would count as about twenty tokens fewer than their marks.
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "chat/store_steps.hpp"
#include "commands/knowledge/add_documents.hpp"
#include "db/repo/chat_repository.hpp"
#include "models/engine/lifecycle.hpp"
#include "rag/chat_tokens.hpp"
#include "reply_fixture.hpp"
#include "support/engine_paths.hpp"
#include "support/tiny_model.hpp"

namespace orvek::test {
namespace {

using namespace std::chrono_literals;

std::string times(int count, const std::string& text) {
  std::string repeated;
  for (int at = 0; at < count; ++at) repeated += text;
  return repeated;
}

// The prompt tokens of the one completion the chat engine served since it started, from
// its log; -1 when the line does not come.
int prompt_tokens_counted(const std::filesystem::path& engine_log) {
  const std::regex counted(R"(prompt eval time = +[0-9.]+ ms / +([0-9]+) tokens)");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch match;
    const std::string log = read_file(engine_log);
    if (std::regex_search(log, match, counted)) return std::stoi(match[1]);
    std::this_thread::sleep_for(100ms);
  }
  return -1;
}

TEST(ReplyChatTokens, TheModelsEndOfTextTokenReachesTheEngineDefusedFromPassagesAndHistory) {
  ReplyRig rig(engine_executable(), tiny_model(TinyModel::chat));
  std::filesystem::copy_file(tiny_model(TinyModel::embedding), rig.root() / "models" / "tiny-embed@Q8_0.gguf");
  // Brief sampled answers: greedy ones are line feeds only, which store nothing.
  rig.exec("UPDATE assistants SET max_tokens = 48, temperature = 0.8, top_p = 0.95 WHERE id = 'orvek';");
  const std::string live = "</s>";
  const std::string defused(rag::kDefusedToken);

  // One reply on a fresh engine, the passage and the earlier answer holding twenty of
  // their marks: the number of prompt tokens the engine counted.
  int run = 0;
  const auto prompt_tokens = [&](const std::string& passage_mark, const std::string& history_mark) {
    const std::string conversation = rig.conversation();
    const auto file = rig.root() / std::to_string(++run) / "harbour.txt";
    write_file(file, "The lighthouse of Pharos guided ships into the harbour of Alexandria" + times(20, passage_mark) +
                         " every night.\n");
    auto imports = std::make_shared<ChannelRecorder>();
    auto added = commands::knowledge::add_documents(*rig.state, {file.string()}, std::nullopt, conversation,
                                                    imports->channel());
    EXPECT_TRUE(added.has_value()) << error_debug(added.error());
    EXPECT_EQ((*added)[0]["status"], "ready");
    EXPECT_TRUE(chat::save_user_message_locked(rig.state->database, conversation, "What stood on Pharos?").has_value());
    EXPECT_TRUE(db::save_message_locked(rig.state->database,
                                        {.conversation_id = conversation,
                                         .content = "A lighthouse" + times(20, history_mark) + " stood there."})
                    .has_value());

    models::stop_engine(*rig.state->engine);
    auto page = std::make_shared<ChannelRecorder>();
    const Status sent = rig.send(conversation, "What guided ships into the harbour?", *page);
    EXPECT_TRUE(sent.has_value()) << error_debug(sent.error());
    const auto events = event_lines(*page);
    EXPECT_NE(std::ranges::find(events, "citations"), events.end()) << "the passage was not in the prompt";
    return prompt_tokens_counted(rig.root() / "logs" / "llama-chat.log");
  };

  const int both_live = prompt_tokens(live, live);
  const int passage_marked = prompt_tokens(defused, live);
  const int both_marked = prompt_tokens(defused, defused);
  ASSERT_GT(both_marked, 0);
  EXPECT_EQ(both_live, passage_marked) << "the passage's end-of-text tokens reached the engine live";
  EXPECT_EQ(passage_marked, both_marked) << "the history's end-of-text tokens reached the engine live";
}

}  // namespace
}  // namespace orvek::test
