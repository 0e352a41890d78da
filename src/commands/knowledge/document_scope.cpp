/*
 * Reads the scope argument. kind is read with FieldReader and matched against the three variants.
 * Only the owner kinds go on to read id, so "all" returns at once with an empty id and never looks
 * at id.
 */
#include "commands/knowledge/document_scope.hpp"

#include <fmt/format.h>

#include "commands/record_fields.hpp"

namespace orvek::commands::knowledge {

std::expected<DocScope, std::string> read_doc_scope(const nlohmann::json& value) {
  if (!value.is_object()) {
    // Refuses a non-object with its JSON type name, for example "invalid type: array, expected
    // enum DocScope".
    return std::unexpected(fmt::format("invalid type: {}, expected enum DocScope", value.type_name()));
  }
  FieldReader read(value);
  std::string kind;
  read.text("kind", kind, Need::required);
  if (read.refusal()) return std::unexpected(*read.refusal());
  DocScope scope;
  if (kind == "all") return scope;
  if (kind == "assistant") {
    scope.kind = DocScope::Kind::assistant;
  } else if (kind == "conversation") {
    scope.kind = DocScope::Kind::conversation;
  } else {
    // Matching is exact, so a kind such as "All" is refused, with the given text quoted.
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected one of `all`, `assistant`, `conversation`", kind));
  }
  read.text("id", scope.id, Need::required);
  if (read.refusal()) return std::unexpected(*read.refusal());
  return scope;
}

}  // namespace orvek::commands::knowledge
