// Fuzz target for the catalogue reader, which reads fetched and cached catalogues: any text
// gives a catalogue or the refusal, never a crash, and a catalogue it accepts is written
// back in a form that reads as the same catalogue.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models/catalog/catalog.hpp"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

std::string written(const orvek::models::Catalog& catalog) {
  return orvek::models::serialize_catalog(catalog).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto catalog = orvek::models::parse_catalog(text);
  if (!catalog) return 0;
  const std::string once = written(*catalog);
  const auto again = orvek::models::parse_catalog(once);
  require(again.has_value());
  require(written(*again) == once);
  return 0;
}
