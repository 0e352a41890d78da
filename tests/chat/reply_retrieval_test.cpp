// A reply drawing on a text document: the real engine serves both the tiny chat model and
// the tiny embedding model; the document is imported and embedded by add_documents.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "commands/knowledge/add_documents.hpp"
#include "core/text.hpp"
#include "models/engine/status.hpp"
#include "reply_fixture.hpp"
#include "support/engine_paths.hpp"
#include "support/tiny_model.hpp"

namespace orvek::test {
namespace {

using nlohmann::json;

TEST(ReplyWithDocuments, PassagesAreSearchedCitedAndStoredWithTheReply) {
  ReplyRig rig(engine_executable(), tiny_model(TinyModel::chat));
  std::filesystem::copy_file(tiny_model(TinyModel::embedding), rig.root() / "models" / "tiny-embed@Q8_0.gguf");
  // Brief sampled answers: greedy ones are line feeds only, which store nothing.
  rig.exec("UPDATE assistants SET max_tokens = 48, temperature = 0.8, top_p = 0.95 WHERE id = 'orvek';");
  const std::string conversation = rig.conversation();

  std::string text;
  for (int line = 0; line < 40; ++line) {
    text += "The lighthouse of Alexandria stood on the island of Pharos and guided ships into the harbour. ";
  }
  text += "\n\nThe library of Alexandria held scrolls from across the Mediterranean world.\n";
  write_file(rig.root() / "alexandria.txt", text);
  auto imports = std::make_shared<ChannelRecorder>();
  auto added = commands::knowledge::add_documents(*rig.state, {(rig.root() / "alexandria.txt").string()}, std::nullopt,
                                                  conversation, imports->channel());
  ASSERT_TRUE(added.has_value()) << error_debug(added.error());
  ASSERT_EQ((*added)[0]["status"], "ready");
  const std::string document = (*added)[0]["id"];
  ASSERT_EQ(rig.text("SELECT count(*) FROM chunks WHERE embedding IS NULL"), "0");

  auto page = std::make_shared<ChannelRecorder>();
  const Status sent = rig.send(conversation, "Where did the lighthouse of Alexandria stand?", *page);
  ASSERT_TRUE(sent.has_value()) << error_debug(sent.error());
  const auto events = page->messages();
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[0]["type"], "userMessage");
  EXPECT_EQ(events[1], json({{"type", "status"}, {"stage", "searching"}}));
  ASSERT_EQ(events[2]["type"], "citations");
  EXPECT_EQ(events.back()["type"], "done");

  const json cited = events[2]["citations"];
  ASSERT_FALSE(cited.empty());
  for (std::size_t at = 0; at < cited.size(); ++at) {
    EXPECT_EQ(cited[at]["index"], at + 1);
    EXPECT_EQ(cited[at]["documentId"], document);
    EXPECT_EQ(cited[at]["documentName"], "alexandria.txt");
    EXPECT_TRUE(cited[at]["page"].is_null());
    EXPECT_FALSE(cited[at].contains("url"));
    // The passage cut to 220 characters, with "…" when it was longer; every chunk here is.
    const std::string snippet = cited[at]["snippet"];
    EXPECT_EQ(count_chars(snippet), 221u) << snippet;
    EXPECT_TRUE(snippet.ends_with("…")) << snippet;
  }
  EXPECT_EQ(events.back()["message"]["citations"], cited);
  const json stored = json::parse(rig.text("SELECT citations FROM messages WHERE role = 'assistant'"));
  EXPECT_EQ(stored, cited);

  // At the lowest memory level the question is embedded first, then the embedding engine
  // makes room for the chat engine.
  MachineMemory::set(8, 6);
  auto low = std::make_shared<ChannelRecorder>();
  const Status answered = rig.send(conversation, "What did the library of Alexandria hold?", *low);
  ASSERT_TRUE(answered.has_value()) << error_debug(answered.error());
  EXPECT_EQ(low->messages()[1], json({{"type", "status"}, {"stage", "searching"}}));
  EXPECT_EQ(low->messages()[2]["type"], "citations");
  const auto engines = models::engine_status_snapshot(*rig.state->engine);
  EXPECT_FALSE(engines.embedding.has_value());
  EXPECT_TRUE(engines.chat.has_value());
}

}  // namespace
}  // namespace orvek::test
