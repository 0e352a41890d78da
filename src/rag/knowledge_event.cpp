/*
 * Turns a knowledge event into its JSON message. std::visit picks the Serializer overload for the
 * active alternative, and each overload starts from a tagged object and adds one field.
 */
#include "rag/knowledge_event.hpp"

#include "rag/document_form.hpp"

namespace orvek::rag {

namespace {

// ordered_json keeps insertion order, so setting type first is what puts it ahead of the payload
// key on the wire.
nlohmann::ordered_json tagged(const char* type) {
  nlohmann::ordered_json message = nlohmann::ordered_json::object();
  message["type"] = type;
  return message;
}

struct Serializer {
  nlohmann::ordered_json operator()(const DocumentFinished& event) const {
    auto message = tagged("document");
    message["document"] = serialize_document(event.document);
    return message;
  }
  nlohmann::ordered_json operator()(const EmbeddingProgress& event) const {
    auto message = tagged("embedding");
    message["done"] = event.done;
    return message;
  }
  nlohmann::ordered_json operator()(const EmbeddingDone& event) const {
    auto message = tagged("embeddingDone");
    message["count"] = event.count;
    return message;
  }
  nlohmann::ordered_json operator()(const EmbeddingFailed& event) const {
    auto message = tagged("embeddingError");
    message["message"] = event.message;
    return message;
  }
};

}  // namespace

nlohmann::ordered_json serialize_knowledge_event(const KnowledgeEvent& event) {
  // A new KnowledgeEvent alternative without a matching Serializer overload fails to compile.
  return std::visit(Serializer{}, event);
}

}  // namespace orvek::rag
