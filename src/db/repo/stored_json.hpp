// The JSON texts stored inside rows (a message's citations, an assistant's tools) and the
// one JSON form of each chat record (citation, message, conversation, assistant), used
// wherever the record is sent or stored. Writers keep the key order of the records; readers
// are strict: a key given twice in a citation, more than 127 nested levels or anything after the value
// makes the text unreadable, and an unreadable text reads as no list at all.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/repo/records.hpp"

namespace orvek::db {

// None for NULL or for a text that is not an array of citations. Each citation is an
// object (index, documentId, documentName, snippet required; page and url optional; other
// keys skipped) or an array of exactly six elements in that field order.
std::optional<std::vector<Citation>> read_citations(const std::optional<std::string>& text);

// The strings of a JSON array of strings; anything else gives the empty list.
std::vector<std::string> read_tools(const std::string& text);

// {index, documentId, documentName, page (null when none), snippet, url (left out when none)}.
nlohmann::ordered_json serialize_citation(const Citation& citation);

// {id, conversationId, role, content, reasoning, citations, tokensPerSec, webQuery (left
// out when none), createdAt}; absent and non-finite speeds are null.
nlohmann::ordered_json serialize_chat_message(const ChatMessage& message);

// {id, title, assistantId, modelId, webSearch, createdAt, updatedAt}; absent ids are null.
nlohmann::ordered_json serialize_conversation(const Conversation& conversation);

// {id, name, description, avatar, systemPrompt, modelId, temperature, topP, maxTokens,
// useKnowledge, tools, isPreset, createdAt, updatedAt}; non-finite numbers are null.
nlohmann::ordered_json serialize_assistant(const Assistant& assistant);

// An assistant's tools as stored: a compact JSON array of strings ("[]" when empty).
std::string tools_text(const std::vector<std::string>& tools);

// The stored form of a message's citations: compact JSON, or none for an empty list.
std::optional<std::string> citations_text(const std::vector<Citation>& citations);

}  // namespace orvek::db
