// Hybrid retrieval: the keyword query, the fusion of the two rankings, and each side
// failing alone over a keyed database with the real engine and the tiny embedding model.
#include "rag/retrieval/hybrid_retrieve.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "knowledge_rig.hpp"
#include "support/files.hpp"
#include "rag/embedding/embedding_pass.hpp"
#include "rag/retrieval/fusion.hpp"
#include "rag/retrieval/keyword_query.hpp"

namespace orvek::rag {
namespace {

using test::kEmbedKey;

// keyword_query drops stop words and single letters and normalises each remaining word as an index
// token, so Arabic-Indic digits become ASCII and text is lower-cased. Each token is quoted with a
// trailing * and the tokens are joined by OR. Duplicates stay, and a question with nothing left
// gives an empty query.
TEST(KeywordQuery, TermsAreTheIndexTokensLeftAfterStopWordsAndSingleLetters) {
  const std::pair<std::string, std::string> cases[] = {
      {"ما هو الذكاء الاصطناعي", "\"ذكاء\"* OR \"اصطناعي\"*"},
      {"هل هو", ""},
      {"What is a tree? x", "\"tree\"*"},
      {"إلى أين؟ على الطاولة", "\"طاوله\"*"},
      {"مدرسة مدرسة", "\"مدرسه\"* OR \"مدرسه\"*"},
      {"٢٠٢٤ and ABC123", "\"2024\"* OR \"abc123\"*"},
      {"\"quoted\"", "\"quoted\"*"},
      {"", ""},
  };
  for (const auto& [question, query] : cases) {
    SCOPED_TRACE(question);
    EXPECT_EQ(keyword_query(question), query);
  }
  // Pins the stop-word list at 58 entries, so any addition or removal shows up here.
  EXPECT_EQ(RETRIEVAL_STOP_WORDS.size(), 58u);
}

// The case names follow 1/(60 + rank) per list, with rank counted from 1. In the top_k row, id 1
// scores 1/61 + 1/63 ≈ 0.032266 and beats id 2's 2/62 ≈ 0.032258. Id 3 ties with id 1 and follows
// it, because ties keep the order in which ids were first met, first list before second.
TEST(Fusion, ScoresAddUpAcrossRankingsAndTiesKeepTheOrderFirstMet) {
  using Ids = std::vector<std::int64_t>;
  const struct {
    const char* name;
    std::vector<Ids> rankings;
    std::size_t top_k;
    Ids fused;
  } cases[] = {
      {"first on both sides scores 2/61", {{1, 2}, {1, 3}}, 10, {1, 2, 3}},
      {"second on both (2/62) beats first on one (1/61)", {{7, 5}, {8, 5}}, 10, {5, 7, 8}},
      {"equal scores: the keyword list's id, then the vector-only one", {{4}, {9}}, 10, {4, 9}},
      {"equal scores within one list keep its order", {{3, 1, 2}, {}}, 10, {3, 1, 2}},
      {"top_k cuts", {{1, 2, 3}, {3, 2, 1}}, 2, {1, 3}},
      {"top_k 0", {{1, 2}, {2}}, 0, {}},
      {"top_k beyond", {{1}, {2}}, 50, {1, 2}},
      {"no rankings", {}, 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fuse_rankings(c.rankings, c.top_k), c.fused);
  }
}

// d1 has four chunks, only two of which mention harbour. d2 has one harbour chunk that the default
// scope {"d1"} must keep out.
class HybridRetrieval : public ::testing::Test {
 protected:
  void SetUp() override {
    ids = rig.add_document("d1", {"harbour cranes lift the boxes", "bread rises overnight", "the harbour at night",
                                  "lanterns and ropes"});
    other = rig.add_document("d2", {"harbour of another document"});
  }
  // Retrieves within the fixture's scope, with top_k defaulting to 10.
  Result<std::vector<RetrievedChunk>> retrieve(const std::string& question, std::size_t top_k = 10) {
    return hybrid_retrieve(rig.services(), question, scope, top_k);
  }
  // Reduces results to chunk ids so their order can be compared.
  static std::vector<std::int64_t> ids_of(const std::vector<RetrievedChunk>& chunks) {
    std::vector<std::int64_t> ids;
    for (const auto& chunk : chunks) ids.push_back(chunk.id);
    return ids;
  }

  test::KnowledgeRig rig;
  // d1's chunk ids in content order; ids[2] is 'the harbour at night'.
  std::vector<std::int64_t> ids;
  // d2's chunk ids, kept only to show that d2 stays outside the scope.
  std::vector<std::int64_t> other;
  std::vector<std::string> scope = {"d1"};
};

// With no embedding model installed, the keyword results come back without any log line or
// embedding request. The expected page is 3 because the rig writes page as ord plus one, and ord
// is 2 here.
TEST_F(HybridRetrieval, WithoutAnEmbeddingModelTheKeywordSideDecidesSilently) {
  test::LogCapture log("orvekchat_lib::rag");
  auto found = retrieve("harbour");
  ASSERT_TRUE(found.has_value()) << error_debug(found.error());
  ASSERT_EQ(found->size(), 2u);  // d2's chunk is out of scope
  EXPECT_EQ((*found)[0], (RetrievedChunk{.id = ids[2], .document_id = "d1", .document_name = "d1.txt", .page = 3,
                                         .content = "the harbour at night"}));
  EXPECT_EQ((*found)[1].id, ids[0]);
  EXPECT_EQ(log.text(), "");
  // No embedding request means the vector side was skipped, not tried and failed.
  EXPECT_TRUE(rig.watching->requests().empty());
}

TEST_F(HybridRetrieval, BothSidesRankAndTheQuestionIsEmbeddedAsGiven) {
  rig.install(kEmbedKey, test::TinyModel::embedding);
  // Five chunks get embedded: the four of d1 and the one of d2.
  ASSERT_EQ(embed_pending_chunks(rig.services()).value_or(0), 5u);
  test::LogCapture log("orvekchat_lib::rag");
  auto found = retrieve("  Harbour? ", 3);
  ASSERT_TRUE(found.has_value()) << error_debug(found.error());
  EXPECT_EQ(found->size(), 3u);  // the keyword side has two; the vector side ranks all four
  // The question is sent once with the model's "query: " prefix, with its spaces and question mark
  // left as given.
  EXPECT_EQ(rig.watching->requests().back(), std::vector<std::string>{"query:   Harbour? "});
  EXPECT_EQ(log.text(), "");
  // Only stop words: the vector side alone, in its own order.
  auto vector_only = retrieve("هل هو", 10);
  ASSERT_TRUE(vector_only.has_value());
  EXPECT_EQ(vector_only->size(), 4u);
}

// A file under the configured key that is not a model makes the query embedding fail. Retrieval
// still succeeds with the keyword order and logs one warning.
TEST_F(HybridRetrieval, AFailingEngineLeavesTheKeywordRanking) {
  test::write_file(rig.dir.path() / "models" / (std::string(kEmbedKey) + ".gguf"), "not a model");
  rig.set_setting("embeddingIndexModel", kEmbedKey);
  test::LogCapture log("orvekchat_lib::rag");
  auto found = retrieve("harbour");
  ASSERT_TRUE(found.has_value()) << error_debug(found.error());
  EXPECT_EQ(ids_of(*found), (std::vector<std::int64_t>{ids[2], ids[0]}));
  // rfind from position 0 can match only at the start, so this checks that the log begins with the
  // message.
  EXPECT_EQ(log.text().rfind("query embedding failed: ", 0), 0u) << log.text();
}

// Stored vectors of a width the model does not produce make the vector search fail inside the
// database, while the keyword ranking is still returned.
TEST_F(HybridRetrieval, VectorsOfAnotherWidthFailOnlyTheVectorSide) {
  rig.install(kEmbedKey, test::TinyModel::embedding);
  rig.set_setting("embeddingIndexModel", kEmbedKey);
  rig.exec("UPDATE chunks SET embedding = randomblob(192)");  // 48 wide, the model gives 32
  test::LogCapture log("orvekchat_lib::rag");
  auto found = retrieve("harbour");
  ASSERT_TRUE(found.has_value()) << error_debug(found.error());
  EXPECT_EQ(ids_of(*found), (std::vector<std::int64_t>{ids[2], ids[0]}));
  EXPECT_EQ(log.text().rfind("vector search failed: database: ", 0), 0u) << log.text();
}

// While a restore is flagged, each search logs the database_busy error, the load fails with that
// same error, and the question is never embedded.
TEST_F(HybridRetrieval, ARestoreRunningWarnsOnEachSideAndFailsTheLoad) {
  rig.install(kEmbedKey, test::TinyModel::embedding);
  // Sets the restore flag under the slot's lock; it is cleared at the end so the rig's later
  // statements can run.
  db::lock_database_slot(rig.database)->contents().restoring = true;
  test::LogCapture log("orvekchat_lib::rag");
  auto found = retrieve("harbour");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(error_display(found.error()), "database_busy: the database is being restored");
  EXPECT_EQ(log.text(),
            "fts search failed: database_busy: the database is being restored\n"
            "vector search failed: database_busy: the database is being restored\n");
  EXPECT_TRUE(rig.watching->requests().empty());
  db::lock_database_slot(rig.database)->contents().restoring = false;
}

TEST_F(HybridRetrieval, AChunkDeletedBeforeTheLoadIsLeftOutAndTheRestKeepTheirOrder) {
  rig.install(kEmbedKey, test::TinyModel::embedding);
  ASSERT_TRUE(embed_pending_chunks(rig.services()).has_value());
  auto before = retrieve("harbour cranes");
  ASSERT_TRUE(before.has_value());
  ASSERT_EQ(before->size(), 4u);
  const std::int64_t gone = (*before)[0].id;
  // The hook passes the vectors through unchanged and only deletes the row, so the second result
  // can differ from the first only by that chunk.
  rig.watching->answer_with([&](Result<providers::Embeddings> vectors, std::size_t) {
    rig.exec("DELETE FROM chunks WHERE id = " + std::to_string(gone));  // while the question is embedded
    return vectors;
  });
  auto after = retrieve("harbour cranes");
  ASSERT_TRUE(after.has_value());
  std::vector<std::int64_t> expected = ids_of(*before);
  // The expected result is the earlier order minus its first, deleted id.
  expected.erase(expected.begin());
  EXPECT_EQ(ids_of(*after), expected);
}

// An empty document list returns before any statement or embedding. Even with the restore flag
// set, nothing is logged and no request is made.
TEST_F(HybridRetrieval, NoDocumentIdsTouchNothing) {
  rig.install(kEmbedKey, test::TinyModel::embedding);
  db::lock_database_slot(rig.database)->contents().restoring = true;  // any statement would fail and warn
  test::LogCapture log("orvekchat_lib::rag");
  auto found = hybrid_retrieve(rig.services(), "harbour", {}, 4);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->empty());
  EXPECT_EQ(log.text(), "");
  EXPECT_TRUE(rig.watching->requests().empty());
  db::lock_database_slot(rig.database)->contents().restoring = false;
}

}  // namespace
}  // namespace orvek::rag
