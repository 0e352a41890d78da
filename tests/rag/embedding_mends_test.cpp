// What keeps the vector index sound: vectors of two models never meet, degenerate vectors
// are never stored and never stop the pass, and a chunk the engine cannot take in one piece
// is embedded cut.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "knowledge_rig.hpp"
#include "models/resources/activity.hpp"
#include "rag/embedding/embed_and_report.hpp"
#include "rag/embedding/embedding_pass.hpp"
#include "rag/retrieval/hybrid_retrieve.hpp"

namespace orvek::rag {
namespace {

using nlohmann::json;
using test::kEmbedKey;
using test::kWideKey;

// What the pass reports when chunks were left without a vector.
json left_without_vectors(int count) {
  return {{"type", "embeddingError"},
          {"message", "bad embeddings response; chunks left without a vector: " + std::to_string(count)}};
}

class EmbeddingMends : public ::testing::Test {
 protected:
  std::int64_t embedded_with_bytes(int bytes) {
    return rig.count("SELECT count(*) FROM chunks WHERE length(embedding) = " + std::to_string(bytes));
  }

  test::KnowledgeRig rig;
};

TEST_F(EmbeddingMends, AnotherModelsVectorsWaitForItsFirstPassThatRunsAndRetrievalNeverMixesThem) {
  rig.install(kEmbedKey, test::TinyModel::embedding);
  rig.install(kWideKey, test::TinyModel::chat);
  rig.add_document("d1", {"lanterns light the harbour", "bread rises overnight", "harbour cranes lift boxes"});
  ASSERT_EQ(embed_pending_chunks(rig.services()).value_or(0), 3u);
  EXPECT_EQ(embedded_with_bytes(128), 3);
  EXPECT_EQ(rig.text("SELECT value FROM settings WHERE key = 'embeddingIndexModel'"), kEmbedKey);

  // Retrieval only reads: the keyword side alone, the old vectors and their record kept.
  rig.set_setting("embeddingModel", kWideKey);
  test::LogCapture log("orvekchat_lib::rag");
  const std::vector<std::string> scope = {"d1"};
  auto found = hybrid_retrieve(rig.services(), "harbour", scope, 4);
  ASSERT_TRUE(found.has_value()) << error_debug(found.error());
  EXPECT_EQ(found->size(), 2u);
  EXPECT_EQ(log.text(), "vector search failed: the stored vectors are not those of tiny-wide@Q8_0\n");
  EXPECT_EQ(embedded_with_bytes(128), 3);
  EXPECT_EQ(rig.text("SELECT value FROM settings WHERE key = 'embeddingIndexModel'"), kEmbedKey);
  EXPECT_EQ(rig.watching->requests().size(), 1u);  // the question was not embedded by the new model

  // A pass put off for a running reply clears nothing either.
  {
    models::ActivityGuard reply(rig.local->engine().activity, models::ActivityKind::chat);
    models::saturating_increment(rig.local->engine().activity->lock()->chat_jobs);
    test::pretend_total_memory(8);
    auto deferred = embed_pending_chunks(rig.services());
    ASSERT_FALSE(deferred.has_value());
    EXPECT_TRUE(has_code(deferred.error(), "embedding_deferred"));
    EXPECT_EQ(embedded_with_bytes(128), 3);
    EXPECT_EQ(rig.text("SELECT value FROM settings WHERE key = 'embeddingIndexModel'"), kEmbedKey);
    test::pretend_total_memory(16);
  }

  // The pass that runs claims the index for the new model and embeds again.
  ASSERT_EQ(embed_pending_chunks(rig.services()).value_or(0), 3u);
  EXPECT_EQ(embedded_with_bytes(256), 3);
  EXPECT_EQ(rig.text("SELECT value FROM settings WHERE key = 'embeddingIndexModel'"), kWideKey);
  const std::string warned = log.text();
  found = hybrid_retrieve(rig.services(), "harbour", scope, 4);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->size(), 3u);  // both sides
  EXPECT_EQ(log.text(), warned);
}

TEST_F(EmbeddingMends, ADegenerateVectorIsNeverStoredAndTheRestOfItsBatchIs) {
  rig.install(kEmbedKey, test::TinyModel::embedding);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    std::vector<float> second;  // the vector for the text "second" in every answer; the others get (1, 1)
  } cases[] = {
      {"all zeros", {0, 0}},
      {"not a number", {1, nan}},
      {"infinite", {infinity, 1}},
      {"empty", {}},
      {"another width", {1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.exec("DELETE FROM documents");
    const auto ids = rig.add_document("d1", {"first", "second", "third"});
    rig.watching->answer_with([&](Result<providers::Embeddings>, std::size_t call) -> Result<providers::Embeddings> {
      const std::vector<std::string> texts = rig.watching->requests()[call];
      providers::Embeddings vectors;
      for (const std::string& text : texts) {
        vectors.push_back(text.ends_with("second") ? c.second : std::vector<float>{1, 1});
      }
      return vectors;
    });
    auto done = embed_pending_chunks(rig.services());
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(error_display(done.error()), left_without_vectors(1)["message"]);
    EXPECT_EQ(rig.count("SELECT count(*) FROM chunks WHERE length(embedding) = 8"), 2);
    EXPECT_EQ(rig.count("SELECT id FROM chunks WHERE embedding IS NULL"), ids[1]);
  }
}

// The real engine cannot be made to answer a degenerate vector, so the stand-in engine
// does: NaN components, which JSON writes as null, for a text holding "unembeddable".
TEST(EmbeddingMendsWithAStandIn, AChunkWithoutAUsableVectorIsLeftOutReportedAndTriedAgainAfterTheOthers) {
  test::KnowledgeRig rig("embed");
  rig.install(kEmbedKey, test::TinyModel::embedding);
  std::vector<std::string> contents;
  for (int i = 0; i < 20; ++i) contents.push_back("chunk " + std::to_string(i));
  contents[3] = "an unembeddable chunk";
  const auto ids = rig.add_document("d1", contents);
  std::vector<json> events;
  const KnowledgeEventSink sink = [&](const KnowledgeEvent& event) {
    events.push_back(json(serialize_knowledge_event(event)));
  };
  test::LogCapture log("orvekchat_lib::rag");
  embed_and_report(rig.services(), sink);
  EXPECT_EQ(events, (std::vector<json>{{{"type", "embedding"}, {"done", 15}},
                                       {{"type", "embedding"}, {"done", 19}},
                                       left_without_vectors(1)}));
  EXPECT_EQ(rig.count("SELECT count(*) FROM chunks WHERE length(embedding) = 32"), 19);
  EXPECT_EQ(rig.count("SELECT id FROM chunks WHERE embedding IS NULL"), ids[3]);
  EXPECT_EQ(log.text(), "no usable embedding for chunk " + std::to_string(ids[3]) + "\n");

  // The next pass embeds the chunks added since first, and only then the one left out.
  rig.add_document("d2", {"chunk 20", "chunk 21"});
  const std::size_t before = rig.watching->requests().size();
  events.clear();
  embed_and_report(rig.services(), sink);
  EXPECT_EQ(events, (std::vector<json>{{{"type", "embedding"}, {"done", 2}}, left_without_vectors(1)}));
  const auto requests = rig.watching->requests();
  ASSERT_EQ(requests.size(), before + 3);  // the new chunks, the one left out, and it alone
  EXPECT_EQ(requests[before], (std::vector<std::string>{"passage: chunk 20", "passage: chunk 21"}));
  EXPECT_EQ(requests[before + 1], std::vector<std::string>{"passage: an unembeddable chunk"});
  EXPECT_EQ(rig.count("SELECT count(*) FROM chunks WHERE embedding IS NULL"), 1);
}

TEST_F(EmbeddingMends, EveryBatchHasTheWidthOfTheVectorsStoredBefore) {
  rig.install(kEmbedKey, test::TinyModel::embedding);
  std::vector<std::string> contents;
  for (int i = 0; i < 20; ++i) contents.push_back("chunk " + std::to_string(i));
  rig.add_document("d1", contents);
  // The first batch sets the width; a later one of another width is refused.
  rig.watching->answer_with([](Result<providers::Embeddings> vectors, std::size_t call) -> Result<providers::Embeddings> {
    if (vectors && call == 1) {
      for (auto& vector : *vectors) vector.resize(16);
    }
    return vectors;
  });
  auto done = embed_pending_chunks(rig.services());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(error_display(done.error()), "bad embeddings response");
  EXPECT_EQ(embedded_with_bytes(128), 16);

  // A first batch of another width under the same key: the model behind the key changed,
  // so the vectors stored before are cleared and embedded again in the same pass.
  rig.watching->answer_with([](Result<providers::Embeddings> vectors, std::size_t) -> Result<providers::Embeddings> {
    if (vectors) {
      for (auto& vector : *vectors) vector.resize(16);
    }
    return vectors;
  });
  EXPECT_EQ(embed_pending_chunks(rig.services()).value_or(0), 20u);
  EXPECT_EQ(embedded_with_bytes(64), 20);
}

TEST_F(EmbeddingMends, AChunkTooLongForTheEngineIsEmbeddedCut) {
  rig.install(kEmbedKey, test::TinyModel::embedding);
  std::string arabic;
  while (arabic.size() < 4000) arabic += "ذهب الطالب إلى المدرسة في الصباح الباكر، ";
  const std::string dense = take_chars(arabic, 1200);
  rig.add_document("d1", {dense, "a short one"});
  auto done = embed_pending_chunks(rig.services());
  ASSERT_TRUE(done.has_value()) << error_debug(done.error());
  EXPECT_EQ(*done, 2u);
  EXPECT_EQ(embedded_with_bytes(128), 2);

  const auto requests = rig.watching->requests();
  ASSERT_GE(requests.size(), 4u);  // the batch, then one by one, the dense one cut at least once
  EXPECT_EQ(requests[0].size(), 2u);
  EXPECT_EQ(requests[1], std::vector<std::string>{"passage: " + dense});
  EXPECT_EQ(requests[2], std::vector<std::string>{"passage: " + take_chars(dense, 600) + "\u2026"});
  EXPECT_EQ(requests.back(), std::vector<std::string>{"passage: a short one"});
}

}  // namespace
}  // namespace orvek::rag
