/*
 * Tests the document repository against a fresh migrated database. It covers inserting a document,
 * looking it up directly or through the slot, handing out chunks for embedding in batches,
 * converting embeddings to and from blobs, and mapping listing rows. The local fixture inserts
 * each document with the same name, a size of 42, assistant "docs", no conversation and created_at
 * 7. It writes chunk rows straight into the table. Chunks become eligible for embedding only once
 * set_document_status has moved their document to "ready", so the embedding tests set statuses
 * before they ask for batches.
 */
#include "db/repo/document_repository.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "../db_fixtures.hpp"
#include "repo_fixture.hpp"

namespace orvek::db {
namespace {

using test_fixtures::exec;
using test_fixtures::integer;

class DocumentRepository : public test_fixtures::RepositoryTest {
 protected:
  // Records a non-fatal failure and returns a default Document when the insert fails, so the test
  // keeps running with empty fields instead of stopping at this call.
  Document insert(const std::string& id) {
    auto document = insert_document(db(), id, "name.pdf", "/docs/" + id, "application/pdf", 42, "docs", std::nullopt, 7);
    EXPECT_TRUE(document.has_value()) << error_debug(document.error());
    return document.value_or(Document{});
  }
  // Inserts rows with ord 0 to count-1 and content "chunk <i>", the prefix the embedding test
  // checks for. A count of zero inserts nothing.
  void add_chunks(const std::string& document, int count) {
    for (int i = 0; i < count; ++i) {
      exec(db(), "INSERT INTO chunks (document_id, ord, content) VALUES ('" + document + "', " + std::to_string(i) +
                     ", 'chunk " + std::to_string(i) + "');");
    }
  }
};

// A new document starts as "processing" with no chunks counted, and keeps the timestamp it was
// given.
TEST_F(DocumentRepository, InsertedDocumentIsProcessingWithNoChunks) {
  const Document document = insert("d1");
  EXPECT_EQ(document.status, "processing");
  EXPECT_EQ(document.size_bytes, 42);
  EXPECT_EQ(document.assistant_id, "docs");
  EXPECT_FALSE(document.conversation_id.has_value());
  EXPECT_EQ(document.chunk_count, 0);
  EXPECT_EQ(document.embedded_count, 0);
  EXPECT_EQ(document.created_at, 7);
}

// The direct lookup reports the no-rows error. The locked lookup reports database_busy while the
// slot is restoring, even for an id that does not exist.
TEST_F(DocumentRepository, UnknownIdIsTheNoRowsError) {
  auto document = get_document(db(), "nope");
  ASSERT_FALSE(document.has_value());
  EXPECT_EQ(error_display(document.error()), "database: Query returned no rows");
  set_restoring(true);
  auto locked = get_document_locked(*slot, "nope");
  ASSERT_FALSE(locked.has_value());
  EXPECT_TRUE(has_code(locked.error(), "database_busy"));
}

TEST_F(DocumentRepository, OnlyChunksOfReadyDocumentsAreEmbeddedSixteenAtATime) {
  insert("ready");
  insert("processing");
  insert("failed");
  add_chunks("ready", 20);
  add_chunks("processing", 3);
  add_chunks("failed", 3);
  ASSERT_TRUE(set_document_status(db(), "ready", "ready", std::nullopt).has_value());
  ASSERT_TRUE(set_document_status(db(), "failed", "error", "bad file").has_value());
  EXPECT_EQ(get_document(db(), "failed")->error, "bad file");

  // This loop ends only if storing an embedding removes that chunk from later batches. The 20
  // ready chunks, at no more than 16 per batch, need at least two non-empty batches before an
  // empty one stops it.
  int embedded = 0;
  for (;;) {
    auto batch = chunks_to_embed(db(), {});
    ASSERT_TRUE(batch.has_value());
    if (batch->empty()) break;
    EXPECT_LE(batch->size(), 16u);
    for (const auto& [id, content] : *batch) {
      EXPECT_TRUE(content.starts_with("chunk "));
      // The vector's values do not matter here; any stored blob counts the chunk as embedded.
      const float vector[] = {1.0F, 0.0F};
      ASSERT_TRUE(store_chunk_embedding(db(), id, embedding_to_blob(vector)).has_value());
      ++embedded;
    }
  }
  EXPECT_EQ(embedded, 20);
  const Document ready = get_document(db(), "ready").value();
  EXPECT_EQ(ready.chunk_count, 20);
  EXPECT_EQ(ready.embedded_count, 20);
  EXPECT_EQ(get_document(db(), "processing")->embedded_count, 0);
}

// The left-out list holds chunk ids that must be skipped even though their document is ready.
TEST_F(DocumentRepository, ChunksLeftOutAreNotOfferedForEmbedding) {
  insert("ready");
  add_chunks("ready", 4);
  ASSERT_TRUE(set_document_status(db(), "ready", "ready", std::nullopt).has_value());
  const std::int64_t first = integer(db(), "SELECT min(id) FROM chunks");
  // This assumes the four new rows got consecutive ids. Leaving out the first and the third leaves
  // first+1 and first+3. The id 999 matches no row and must not cause an error.
  const std::int64_t left_out[] = {first, first + 2, 999};
  auto batch = chunks_to_embed(db(), left_out);
  ASSERT_TRUE(batch.has_value()) << error_debug(batch.error());
  std::vector<std::int64_t> offered;
  for (const auto& chunk : *batch) offered.push_back(chunk.first);
  // Sorted because the test does not rely on the order in which chunks are offered.
  std::ranges::sort(offered);
  EXPECT_EQ(offered, (std::vector<std::int64_t>{first + 1, first + 3}));
}

TEST_F(DocumentRepository, EmbeddingsRoundTripBitExact) {
  insert("d1");
  add_chunks("d1", 1);
  // 384 floats at 4 bytes each give the 1536-byte blob checked below.
  std::vector<float> vector(384);
  for (std::size_t i = 0; i < vector.size(); ++i) {
    vector[i] = std::sin(static_cast<float>(i) * 0.37F) * 1e-3F * static_cast<float>(i + 1);
  }
  // Negative zero and the smallest denormal test the exact bits. Negative zero compares equal to
  // 0.0 as a float, which is why the loop compares bit patterns instead.
  vector[5] = -0.0F;
  vector[6] = std::numeric_limits<float>::denorm_min();
  const auto blob = embedding_to_blob(vector);
  ASSERT_EQ(blob.size(), 1536u);
  // Little-endian: 1.0f is 00 00 80 3f.
  const float one[] = {1.0F};
  EXPECT_EQ(embedding_to_blob(one), (std::vector<unsigned char>{0x00, 0x00, 0x80, 0x3f}));

  const std::int64_t chunk = integer(db(), "SELECT id FROM chunks");
  ASSERT_TRUE(store_chunk_embedding(db(), chunk, blob).has_value());
  auto row = Statement::prepare(db(), "SELECT embedding FROM chunks");
  ASSERT_TRUE(row.has_value() && row->step().value());
  const auto back = embedding_from_blob(row->column_blob(0));
  ASSERT_EQ(back.size(), vector.size());
  for (std::size_t i = 0; i < vector.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back[i]), std::bit_cast<std::uint32_t>(vector[i])) << i;
  }
  // The distance of a vector from itself rounds to 0 only if the vector extension reads the stored
  // blob as the same floats.
  EXPECT_EQ(integer(db(), "SELECT round(vec_distance_cosine(embedding, embedding), 6) = 0 FROM chunks"), 1);
}

TEST_F(DocumentRepository, ListingMapsEveryRowAndCollectsIds) {
  insert("a");
  insert("b");
  auto rows = Statement::prepare(db(), std::string(kDocumentQuery) + " ORDER BY d.id");
  ASSERT_TRUE(rows.has_value());
  std::string seen;
  for (;;) {
    auto next = next_document_row(*rows);
    ASSERT_TRUE(next.has_value());
    // An error ends the test. An empty optional marks the end of the rows.
    if (!next->has_value()) break;
    seen += (*next)->id;
  }
  EXPECT_EQ(seen, "ab");
  // collect_ids keeps the statement's row order, so DESC yields b before a.
  auto ids = Statement::prepare(db(), "SELECT id FROM documents ORDER BY id DESC");
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(collect_ids(*ids).value(), (std::vector<std::string>{"b", "a"}));
}

}  // namespace
}  // namespace orvek::db
