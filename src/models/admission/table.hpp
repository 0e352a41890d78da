// The admission table: what the memory admission knows of each catalogue model, rebuilt
// whenever a catalogue is installed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/shared_guarded.hpp"
#include "models/catalog/catalog.hpp"

namespace orvek::models {

struct LimitFile {
  std::string quant;
  std::uint64_t size_bytes = 0;
  double min_ram_gb = 0.0;
};

struct CatalogLimits {
  std::string id;
  std::vector<LimitFile> files;  // catalogue order
  std::uint32_t context_length = 0;
  ModelKind kind = ModelKind::chat;
};

using AdmissionTable = std::vector<CatalogLimits>;  // catalogue order
// Replaced as a whole by one swap, so a reader sees the old table or the new one.
using AdmissionTableSlot = SharedGuarded<AdmissionTable>;

AdmissionTable build_catalog_limits(std::span<const CatalogModel> models);

// Replaces the table with one built from `models`.
void catalog_limits(AdmissionTableSlot& table, std::span<const CatalogModel> models);

}  // namespace orvek::models
