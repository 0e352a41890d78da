/*
 * Builds the page's JSON form of document records; ordered_json keeps keys in insertion order,
 * which fixes the key order the page sees.
 */
#include "rag/document_form.hpp"

namespace orvek::rag {

namespace {

// Absent text becomes an explicit null instead of a missing key, so every record carries all
// twelve keys.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json serialize_document(const db::Document& document) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["id"] = document.id;
  record["name"] = document.name;
  record["path"] = document.path;
  record["mime"] = document.mime;
  record["sizeBytes"] = document.size_bytes;
  record["assistantId"] = text_or_null(document.assistant_id);
  record["conversationId"] = text_or_null(document.conversation_id);
  record["status"] = document.status;
  record["error"] = text_or_null(document.error);
  record["chunkCount"] = document.chunk_count;
  record["embeddedCount"] = document.embedded_count;
  record["createdAt"] = document.created_at;
  return record;
}

// An empty span gives an empty JSON array rather than null.
nlohmann::ordered_json documents_to_json(std::span<const db::Document> documents) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const db::Document& document : documents) list.push_back(serialize_document(document));
  return list;
}

}  // namespace orvek::rag
