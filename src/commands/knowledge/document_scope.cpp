#include "commands/knowledge/document_scope.hpp"

#include <fmt/format.h>

namespace orvek::commands::knowledge {

namespace {

std::expected<std::string, std::string> text_field(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!found->is_string()) {
    return std::unexpected(fmt::format("invalid type for field `{}`: {}, expected a string", key, found->type_name()));
  }
  return found->get<std::string>();
}

}  // namespace

std::expected<DocScope, std::string> read_doc_scope(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected(fmt::format("invalid type: {}, expected enum DocScope", value.type_name()));
  }
  auto kind = text_field(value, "kind");
  if (!kind) return std::unexpected(std::move(kind.error()));
  DocScope scope;
  if (*kind == "all") return scope;
  if (*kind == "assistant") {
    scope.kind = DocScope::Kind::assistant;
  } else if (*kind == "conversation") {
    scope.kind = DocScope::Kind::conversation;
  } else {
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected one of `all`, `assistant`, `conversation`", *kind));
  }
  auto id = text_field(value, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  scope.id = std::move(*id);
  return scope;
}

}  // namespace orvek::commands::knowledge
