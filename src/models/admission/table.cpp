/*
 * Turns each catalogue model, in order, into the id, context length, kind and per-file quant, size
 * and memory need that admission uses, then stores that table in its shared slot.
 */
#include "models/admission/table.hpp"

#include <utility>

namespace orvek::models {

AdmissionTable build_catalog_limits(std::span<const CatalogModel> models) {
  AdmissionTable table;
  table.reserve(models.size());
  for (const auto& model : models) {
    CatalogLimits limits{.id = model.id, .files = {}, .context_length = model.context_length, .kind = model.kind};
    for (const auto& file : model.files) {
      limits.files.push_back({.quant = file.quant, .size_bytes = file.size_bytes, .min_ram_gb = file.min_ram_gb});
    }
    table.push_back(std::move(limits));
  }
  return table;
}

void catalog_limits(AdmissionTableSlot& table, std::span<const CatalogModel> models) {
  // The table is built before write() is called, so the write step only moves a finished table in.
  AdmissionTable fresh = build_catalog_limits(models);
  *table.write() = std::move(fresh);
}

}  // namespace orvek::models
