// The stored records of the chat and knowledge tables, as the repository reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvek::db {

// One source reference of a reply.
struct Citation {
  std::uint64_t index = 0;
  std::string document_id{};    // empty for a web source
  std::string document_name{};  // or the web page's title
  std::optional<std::int64_t> page{};
  std::string snippet{};
  std::optional<std::string> url{};  // web sources only

  bool operator==(const Citation&) const = default;
};

struct Conversation {
  std::string id{};
  std::string title{};
  std::optional<std::string> assistant_id{};
  std::optional<std::string> model_id{};
  bool web_search = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct ChatMessage {
  std::string id{};
  std::string conversation_id{};
  std::string role{};  // "user" or "assistant"
  std::string content{};
  std::optional<std::string> reasoning{};
  std::vector<Citation> citations{};
  std::optional<double> tokens_per_sec{};
  std::optional<std::string> web_query{};
  std::int64_t created_at = 0;
};

struct Assistant {
  std::string id{};
  std::string name{};
  std::string description{};
  std::string avatar{};
  std::string system_prompt{};
  std::optional<std::string> model_id{};
  double temperature = 0.7;
  double top_p = 0.9;
  std::int64_t max_tokens = 1024;
  bool use_knowledge = false;
  std::vector<std::string> tools{};
  bool is_preset = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

// One row of the document query: the document with its chunk counts.
struct Document {
  std::string id{};
  std::string name{};
  std::string path{};
  std::string mime{};
  std::int64_t size_bytes = 0;
  std::optional<std::string> assistant_id{};
  std::optional<std::string> conversation_id{};
  std::string status{};  // "processing", then "ready" or "error"
  std::optional<std::string> error{};
  std::int64_t chunk_count = 0;
  std::int64_t embedded_count = 0;
  std::int64_t created_at = 0;
};

// The input of save_message.
struct NewMessage {
  std::string conversation_id{};
  std::string role{};
  std::string content{};
  std::optional<std::string> reasoning{};
  std::vector<Citation> citations{};
  std::optional<double> tokens_per_sec{};
  std::optional<std::string> web_query{};
};

// A finished reply, as the reply pipeline hands it to save_message_locked.
struct ReplyParts {
  std::string conversation_id{};
  std::string content{};
  std::string reasoning{};  // empty: none
  std::vector<Citation> citations{};
  std::optional<double> tokens_per_sec{};
  std::optional<std::string> web_query{};
};

}  // namespace orvek::db
