// The embedding pass over a keyed database with the real engine and the tiny embedding
// model (32 wide): batches, inputs, stored bytes, which documents count, the memory
// level's rules, and what a failure leaves behind.
#include "rag/embedding/embedding_pass.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_rig.hpp"
#include "models/engine/status.hpp"
#include "models/resources/activity.hpp"
#include "providers/engine_errors.hpp"
#include "rag/embedding/embed_and_report.hpp"
#include "rag/embedding/embedding_model.hpp"

namespace orvek::rag {
namespace {

using nlohmann::json;
using test::kChatKey;
using test::kEmbedKey;
using test::kWideKey;

// Each content differs by its ordinal, e.g. "Chunk number 0 about gardens.", so requests and
// stored rows can be told apart; the stem can be swapped to plant chosen text.
std::vector<std::string> numbered(std::size_t count, const std::string& stem = "Chunk number ") {
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < count; ++i) contents.push_back(stem + std::to_string(i) + " about gardens.");
  return contents;
}

// Each test gets a fresh rig; `events` collects everything the sink is given, so it must be
// cleared before a second pass is checked on its own.
class EmbeddingPass : public ::testing::Test {
 protected:
  // Every event is turned into JSON as it arrives, so a test can compare the whole sequence, order
  // included, with one expected list.
  KnowledgeEventSink sink() {
    return [this](const KnowledgeEvent& event) { events.push_back(json(serialize_knowledge_event(event))); };
  }
  // The embedding engine counts as running when the supervisor's status snapshot holds an
  // embedding entry.
  bool embedding_engine_running() { return models::engine_status_snapshot(*rig.supervisor).embedding.has_value(); }
  // Counts chunks holding a vector of any width.
  std::int64_t embedded() { return rig.count("SELECT count(*) FROM chunks WHERE embedding IS NOT NULL"); }

  test::KnowledgeRig rig;
  std::vector<json> events;
};

// 40 chunks in batches of 16 give batches of 16, 16 and 8. Progress is reported cumulatively (16,
// 32, 40), and 128 bytes is 32 floats of 4 bytes each.
TEST_F(EmbeddingPass, FortyPendingChunksGoInBatchesOfSixteen) {
  rig.install(kEmbedKey, test::TinyModel::embedding);
  rig.add_document("d1", numbered(40));
  embed_and_report(rig.services(), sink());
  EXPECT_EQ(events, (std::vector<json>{{{"type", "embedding"}, {"done", 16}},
                                       {{"type", "embedding"}, {"done", 32}},
                                       {{"type", "embedding"}, {"done", 40}},
                                       {{"type", "embeddingDone"}, {"count", 40}}}));
  EXPECT_EQ(rig.count("SELECT count(*) FROM chunks WHERE length(embedding) = 128"), 40);
  const auto requests = rig.watching->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].size(), 16u);
  EXPECT_EQ(requests[2].size(), 8u);
  // `rfind` at position 0 is a starts-with check: every input carries the model's "passage: "
  // prefix.
  EXPECT_EQ(requests[0][0].rfind("passage: Chunk number ", 0), 0u) << requests[0][0];

  // A second pass finds nothing pending: it reports a done count of 0 and sends no request, so the
  // request count stays at 3.
  events.clear();
  embed_and_report(rig.services(), sink());
  EXPECT_EQ(events, std::vector<json>{json({{"type", "embeddingDone"}, {"count", 0}})});
  EXPECT_EQ(rig.watching->requests().size(), 3u);
}

// With 16 pretended the engine stays up after a pass; with 8, the level-zero case named here, even
// a pass with nothing to embed stops it, emits no event and leaves no embedding job counted.
TEST_F(EmbeddingPass, TheEngineStopsAfterAPassOnlyAtLevelZero) {
  rig.install(kEmbedKey, test::TinyModel::embedding);
  rig.add_document("d1", numbered(2));
  test::pretend_total_memory(16);
  ASSERT_EQ(embed_pending_chunks(rig.services()).value_or(0), 2u);
  EXPECT_TRUE(embedding_engine_running());

  test::pretend_total_memory(8);
  auto nothing = embed_pending_chunks(rig.services(), sink());
  ASSERT_TRUE(nothing.has_value()) << error_debug(nothing.error());
  EXPECT_EQ(*nothing, 0u);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(embedding_engine_running());
  EXPECT_EQ(models::embedding_job_count(*rig.local->engine().activity), 0u);
}

// The reply stays in flight for the whole test: the guard marks chat activity and the chat job
// counter is raised by hand as well.
TEST_F(EmbeddingPass, AReplyRunningAtLevelZeroDefersThePassButNotAtLevelOne) {
  rig.install(kEmbedKey, test::TinyModel::embedding);
  rig.add_document("d1", numbered(3));
  models::ActivityGuard reply(rig.local->engine().activity, models::ActivityKind::chat);
  models::saturating_increment(rig.local->engine().activity->lock()->chat_jobs);

  // At 8 the pass is deferred. The event carries only the error code, the log adds the human
  // message, nothing is embedded and no embedding job is left counted.
  test::pretend_total_memory(8);
  test::LogCapture log("orvekchat_lib::commands::knowledge");
  embed_and_report(rig.services(), sink());
  EXPECT_EQ(events, std::vector<json>{json({{"type", "embeddingError"}, {"message", "embedding_deferred"}})});
  EXPECT_EQ(log.text(), "embedding failed: embedding_deferred: A chat reply is using memory, so file indexing will wait.\n");
  EXPECT_EQ(embedded(), 0);
  EXPECT_EQ(models::embedding_job_count(*rig.local->engine().activity), 0u);

  // At 16 the same running reply does not hold the pass back: all 3 chunks are embedded and the
  // engine stays up.
  test::pretend_total_memory(16);
  events.clear();
  embed_and_report(rig.services(), sink());
  EXPECT_EQ(events.back(), json({{"type", "embeddingDone"}, {"count", 3}}));
  EXPECT_TRUE(embedding_engine_running());
}

// The engine's error text goes to the page as it came; the log keeps only its status, error
// code and type, since the text may quote what was sent.
TEST_F(EmbeddingPass, AnEngineErrorIsLoggedByItsStatusCodeAndTypeOnly) {
  // The chunk text is planted so that the engine's error message quotes it, as the answer below
  // does.
  rig.install(kEmbedKey, test::TinyModel::embedding);
  rig.add_document("d1", numbered(1, "My card is 4111 1111, chunk "));
  const std::string body = R"({"error":{"code":400,"message":"cannot read 'passage: My card is 4111 1111'",)"
                           R"("type":"invalid_request_error"}})";
  // Every call fails with the same status error, so the first batch fails and the pass stops
  // there.
  rig.watching->answer_with([&](Result<providers::Embeddings>, std::size_t) -> Result<providers::Embeddings> {
    return std::unexpected(providers::engine_status_error(400, body, std::nullopt));
  });
  test::LogCapture log("orvekchat_lib::commands::knowledge");
  embed_and_report(rig.services(), sink());
  EXPECT_EQ(log.text(),
            "embedding failed: engine_error: 400 Bad Request (error code 400, type invalid_request_error)\n");
  const json failed = {{"type", "embeddingError"}, {"message", "engine_error: 400 Bad Request: " + body}};
  EXPECT_EQ(events, std::vector<json>{failed});
}

// The 1500-character input is cut to its first 1200 characters and marked with U+2026; the input
// of exactly 1200 goes unchanged. The prefix is added outside the count.
TEST_F(EmbeddingPass, InputsArePrefixedAndCutAt1200Characters) {
  rig.install(kEmbedKey, test::TinyModel::embedding);
  std::string words;
  while (words.size() < 1500) words += "river ";
  words.resize(1500);
  rig.add_document("d1", {words, words.substr(0, 1200)});
  ASSERT_TRUE(embed_pending_chunks(rig.services()).has_value());
  const auto requests = rig.watching->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0], (std::vector<std::string>{"passage: " + words.substr(0, 1200) + "\u2026",
                                                   "passage: " + words.substr(0, 1200)}));
}

TEST_F(EmbeddingPass, AVectorIsStoredAsItsLittleEndianFloats) {
  rig.install(kEmbedKey, test::TinyModel::embedding);
  rig.add_document("d1", {"one chunk"});
  rig.watching->answer_with([](Result<providers::Embeddings>, std::size_t) -> Result<providers::Embeddings> {
    return providers::Embeddings{{1.0f, -2.0f, 0.5f}};
  });
  ASSERT_TRUE(embed_pending_chunks(rig.services()).has_value());
  EXPECT_EQ(rig.text("SELECT hex(embedding) FROM chunks"), "0000803F000000C00000003F");
}

// Documents still processing or left in error are skipped; only the ready one's chunk gets a
// vector, so the pass counts 1.
TEST_F(EmbeddingPass, OnlyReadyDocumentsAreEmbedded) {
  rig.install(kEmbedKey, test::TinyModel::embedding);
  rig.add_document("reading", {"still being read"}, "processing");
  rig.add_document("failed", {"left from a failure"}, "error");
  rig.add_document("ready", {"ready to embed"});
  EXPECT_EQ(embed_pending_chunks(rig.services()).value_or(0), 1u);
  EXPECT_EQ(rig.text("SELECT group_concat(document_id) FROM chunks WHERE embedding IS NOT NULL"), "ready");
}

// A setting naming an installed model is taken only when it resolves here (the wide key does, the
// chat key does not). Unset, empty, refused or uninstalled settings fall back to the embedding
// key. Only that model gets "passage: " and "query: " prefixes; the wide one gets none.
TEST_F(EmbeddingPass, TheModelIsTheChosenEmbeddingModelElseTheFirstInKeyOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> setting;
    bool wide_installed;
    std::optional<std::string> key;  // none: no model
  };
  const Case cases[] = {
      {"unset", std::nullopt, true, kEmbedKey},
      {"exact", kWideKey, true, kWideKey},
      {"a chat model", kChatKey, true, kEmbedKey},
      {"removed", kWideKey, false, kEmbedKey},
      {"empty", "", true, kEmbedKey},
  };
  rig.install(kChatKey, test::TinyModel::chat);
  rig.install(kEmbedKey, test::TinyModel::embedding);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The wide model's presence and the setting are both reset in every case, so no case inherits
    // the previous one's state.
    if (c.wide_installed) {
      rig.install(kWideKey, test::TinyModel::chat);
    } else {
      rig.uninstall(kWideKey);
    }
    rig.exec("DELETE FROM settings WHERE key = 'embeddingModel'");
    if (c.setting) rig.set_setting("embeddingModel", *c.setting);
    const auto model = resolve_embedding_model(rig.services());
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->key, *c.key);
    EXPECT_EQ(model->passage_prefix, model->key == kEmbedKey ? "passage: " : "");
    EXPECT_EQ(model->query_prefix, model->key == kEmbedKey ? "query: " : "");
  }
  // With only the chat model left, no model resolves. The pass still succeeds with 0, since 99
  // would show an error, and it sends nothing to the engine.
  rig.uninstall(kEmbedKey);
  rig.uninstall(kWideKey);
  EXPECT_FALSE(resolve_embedding_model(rig.services()).has_value());
  EXPECT_EQ(embed_pending_chunks(rig.services()).value_or(99), 0u);
  EXPECT_TRUE(rig.watching->requests().empty());
}

// Each case lets the first batch of 16 succeed and breaks the second batch of 4. The progress
// event for 16 is followed by the error, and the vectors stored so far remain.
TEST_F(EmbeddingPass, AFailedBatchKeepsTheVectorsStoredBeforeIt) {
  rig.install(kEmbedKey, test::TinyModel::embedding);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
    std::int64_t kept;  // the first batch, and in the failing one what was stored before the failure
  };
  const Case cases[] = {
      {"one vector too few",
       [&] {
         rig.watching->answer_with([](Result<providers::Embeddings> vectors, std::size_t call) {
           // Calls 1, 3 and so on lose their last vector: the second batch returns 3 vectors for 4
           // chunks, none of the 4 is stored, and 16 remain.
           if (vectors && call % 2 == 1) vectors->pop_back();
           return vectors;
         });
       },
       "embedding count mismatch", 16},
      {"a store refused",
       [&] {
         rig.watching->answer_with({});
         // The trigger aborts storing only the chunk with the highest id, the last of the 20. The
         // other three of the failing batch are stored first, leaving 19.
         rig.exec("CREATE TEMP TRIGGER refuse_vector BEFORE UPDATE OF embedding ON chunks "
                  "WHEN NEW.id = (SELECT max(id) FROM chunks) BEGIN SELECT RAISE(ABORT, 'vector refused'); END;");
       },
       "database: vector refused", 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleting the documents empties what the previous case embedded, so `kept` counts only this
    // case's vectors.
    rig.exec("DELETE FROM documents");
    rig.add_document("d1", numbered(20));
    c.arrange();
    events.clear();
    embed_and_report(rig.services(), sink());
    EXPECT_EQ(events, (std::vector<json>{{{"type", "embedding"}, {"done", 16}},
                                         {{"type", "embeddingError"}, {"message", c.message}}}));
    EXPECT_EQ(embedded(), c.kept);
  }
}

}  // namespace
}  // namespace orvek::rag
