// The `Document` record as the page receives it: twelve keys in a fixed order, absent
// values as null, no key ever left out.
#pragma once

#include <span>

#include <nlohmann/json.hpp>

#include "db/repo/records.hpp"

namespace orvek::rag {

// id, name, path, mime, sizeBytes, assistantId, conversationId, status, error,
// chunkCount, embeddedCount, createdAt.
nlohmann::ordered_json serialize_document(const db::Document& document);

// The records in list order.
nlohmann::ordered_json documents_to_json(std::span<const db::Document> documents);

}  // namespace orvek::rag
