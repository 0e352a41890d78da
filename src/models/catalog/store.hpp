// The current catalogue as the application shares it: behind a read-write lock, read by
// many commands at once and replaced now and then by a refresh.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/shared_guarded.hpp"
#include "models/admission/table.hpp"
#include "models/catalog/catalog.hpp"
#include "models/engine/settings.hpp"

namespace orvek::models {

using CatalogSlot = SharedGuarded<Catalog>;

// Model id to `contextLength`, in catalogue order (a later duplicate id wins): the cap
// that the engine settings apply to a chat engine's context.
std::map<std::string, std::uint32_t, std::less<>> context_length_table(const Catalog& catalog);

// Makes `catalog` the current one: first the engine settings' context-length table is
// rebuilt from it (kept as it was when that lock is poisoned), then the memory admission's
// table when one is given, then the catalogue is swapped in, which waits for the readers
// of the old one to finish.
void install_catalog(CatalogSlot& slot, EngineSettingsSlot& engine_settings, Catalog catalog,
                     AdmissionTableSlot* admission_table = nullptr);

}  // namespace orvek::models
