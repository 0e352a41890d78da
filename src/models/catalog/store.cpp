/*
 * Builds the per-model context cap table and installs a new catalogue.
 */
#include "models/catalog/store.hpp"

#include <utility>

namespace orvek::models {

std::map<std::string, std::uint32_t, std::less<>> context_length_table(const Catalog& catalog) {
  std::map<std::string, std::uint32_t, std::less<>> table;
  for (const auto& model : catalog.models) table[model.id] = model.context_length;
  return table;
}

void install_catalog(CatalogSlot& slot, EngineSettingsSlot& engine_settings, Catalog catalog,
                     AdmissionTableSlot* admission_table) {
  {
    auto settings = engine_settings.lock();
    // A poisoned lock skips only this table; the catalogue is still installed.
    if (!settings.poisoned()) settings->context_lengths = context_length_table(catalog);
  }
  // The catalogue is moved last because both tables are built from it first.
  if (admission_table != nullptr) catalog_limits(*admission_table, catalog.models);
  *slot.write() = std::move(catalog);
}

}  // namespace orvek::models
