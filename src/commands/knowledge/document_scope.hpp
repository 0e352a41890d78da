// The `scope` argument of list_documents: {"kind": "all"}, or {"kind": "assistant" or
// "conversation", "id": the owner's id}. An `id` given with "all" is not read.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace orvek::commands::knowledge {

struct DocScope {
  enum class Kind { all, assistant, conversation };
  Kind kind = Kind::all;
  std::string id;  // the owner's id; empty for all
};

// The scope, or the reason it is none (quoted in the shell's invalid-argument refusal).
std::expected<DocScope, std::string> read_doc_scope(const nlohmann::json& value);

}  // namespace orvek::commands::knowledge
