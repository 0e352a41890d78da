// What the commands that show the machine and the models answer, each from only the parts
// of the shared state it reads (their bodies in src/commands/models/ hand them in): the
// device, the current catalogue (refreshed from its source when asked), the recommendation
// and the installed models.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "models/catalog/store.hpp"
#include "net/http_client.hpp"

namespace orvek::models {

// `get_hardware_info`: a fresh assessment as `HardwareInfo`.
nlohmann::ordered_json get_hardware_info();

// `get_recommendation`: holds the catalogue's read lock while it assesses the device.
nlohmann::ordered_json get_recommendation(const CatalogSlot& catalog);

// `list_installed_models`: the directories are scanned under the catalogue's read lock.
nlohmann::ordered_json list_installed_models(const CatalogSlot& catalog, const std::filesystem::path& models_dir,
                                             const std::optional<std::filesystem::path>& models_read_dir);

// What a catalogue refresh needs: the client, the current `catalogUrl` (read only when a
// refresh happens), the cache file, and the engine settings whose context-length table
// follows the installed catalogue, and the admission table that follows it too.
struct CatalogSource {
  const net::HttpClient& client;
  EngineSettingsSlot& engine_settings;
  std::function<std::string()> read_catalog_url;
  std::filesystem::path cache_file;
  AdmissionTableSlot* admission_table = nullptr;  // the local provider's, rebuilt with the catalogue
};

// Loads a catalogue from `source` and installs it (the refresh task at start and
// `get_catalog` with refresh both do this).
void refresh_catalog(CatalogSlot& catalog, const CatalogSource& source);

// `get_catalog`: refreshes first when asked, then answers a copy of the current catalogue.
nlohmann::ordered_json get_catalog(CatalogSlot& catalog, bool refresh, const CatalogSource& source);

}  // namespace orvek::models
