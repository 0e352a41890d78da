// Fuzz target for the readers of the JSON texts stored inside rows: a message's citations
// and an assistant's tools. Any text reads as a list or as none, never a crash, and
// citations that were read are stored again in a form that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "db/repo/stored_json.hpp"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static_cast<void>(orvek::db::read_tools(text));
  const auto citations = orvek::db::read_citations(text);
  if (!citations) return 0;
  const auto stored = orvek::db::citations_text(*citations);
  require(stored.has_value() == !citations->empty());
  if (stored) require(orvek::db::read_citations(stored) == citations);
  return 0;
}
