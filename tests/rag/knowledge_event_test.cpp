// The wire forms of the knowledge channel's messages, written as the page receives them.
#include "rag/knowledge_event.hpp"

#include <string>

#include <gtest/gtest.h>

namespace orvek::rag {
namespace {

// serialize_knowledge_event writes "type" first and then the variant's one field. The type names
// are document, embedding, embeddingDone and embeddingError. The document variant nests every
// db::Document field in camelCase and writes an absent assistant id as null.
TEST(KnowledgeEvent, EachVariantIsItsTypeFollowedByItsOneField) {
  db::Document document{.id = "d1",
                        .name = "n.txt",
                        .path = "/p/n.txt",
                        .mime = "text/plain",
                        .size_bytes = 12,
                        .assistant_id = std::nullopt,
                        .conversation_id = "c1",
                        .status = "error",
                        .error = "no_text: file has no text",
                        .chunk_count = 0,
                        .embedded_count = 0,
                        .created_at = 1700000000000};
  // The expected strings pin key order as well as values, because the dump() output is compared as
  // text.
  const std::pair<KnowledgeEvent, std::string> cases[] = {
      {DocumentFinished{document},
       R"({"type":"document","document":{"id":"d1","name":"n.txt","path":"/p/n.txt","mime":"text/plain",)"
       R"("sizeBytes":12,"assistantId":null,"conversationId":"c1","status":"error",)"
       R"("error":"no_text: file has no text","chunkCount":0,"embeddedCount":0,"createdAt":1700000000000}})"},
      {EmbeddingProgress{.done = 16}, R"({"type":"embedding","done":16})"},
      {EmbeddingDone{.count = 0}, R"({"type":"embeddingDone","count":0})"},
      {EmbeddingFailed{.message = "embedding_deferred"}, R"({"type":"embeddingError","message":"embedding_deferred"})"},
  };
  for (const auto& [event, text] : cases) EXPECT_EQ(serialize_knowledge_event(event).dump(), text);
}

}  // namespace
}  // namespace orvek::rag
