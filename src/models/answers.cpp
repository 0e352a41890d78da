/*
 * Turns each model query into JSON. Each function takes the catalogue's read guard in an inner
 * block only while the catalogue must stay unchanged, builds a plain value there, and serialises
 * after the guard is released. A refresh loads first and installs second, and get_catalog reads
 * the catalogue only after any refresh.
 */
#include "models/answers.hpp"

#include "models/catalog/installed_models.hpp"
#include "models/catalog/loader.hpp"
#include "models/catalog/recommendation.hpp"
#include "models/device/device.hpp"

namespace orvek::models {

nlohmann::ordered_json get_hardware_info() { return serialize_hardware_info(assess_device()); }

nlohmann::ordered_json get_recommendation(const CatalogSlot& catalog) {
  std::optional<ModelRecommendation> recommendation;
  {
    auto current = catalog.read();
    recommendation = recommend_model_file(*current, assess_device());
  }
  return serialize_recommendation(recommendation);
}

nlohmann::ordered_json list_installed_models(const CatalogSlot& catalog, const std::filesystem::path& models_dir,
                                             const std::optional<std::filesystem::path>& models_read_dir) {
  std::vector<InstalledModel> models;
  {
    auto current = catalog.read();
    // The scan matches file names against current->models, so the guard must outlive the scan.
    models = list_installed_gguf(models_dir, models_read_dir, current->models);
  }
  return serialize_installed_models(models);
}

void refresh_catalog(CatalogSlot& catalog, const CatalogSource& source) {
  // Arguments are evaluated first, so the catalogue URL is read and the fetch finishes before
  // install_catalog is entered.
  install_catalog(catalog, source.engine_settings,
                  load_catalog(source.client, source.read_catalog_url(), source.cache_file), source.admission_table);
}

nlohmann::ordered_json get_catalog(CatalogSlot& catalog, bool refresh, const CatalogSource& source) {
  if (refresh) refresh_catalog(catalog, source);
  Catalog copy;
  {
    auto current = catalog.read();
    copy.version = current->version;
    copy.default_chat_model = current->default_chat_model;
    copy.default_embedding_model = current->default_embedding_model;
    // A deep copy, so the returned JSON is built from data that no longer depends on the guard.
    copy.models = clone_catalog_models(current->models);
  }
  return serialize_catalog(copy);
}

}  // namespace orvek::models
