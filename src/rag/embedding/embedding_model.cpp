/*
 * Picks the installed embedding model for the knowledge library. It reads the chosen key from
 * settings under the database lock, lists the installed GGUF models against the catalogue, and
 * takes the chosen model, or else the first of kind embedding. The prefixes come from that model's
 * catalogue entry.
 */
#include "rag/embedding/embedding_model.hpp"

#include "db/repo/settings_repository.hpp"
#include "models/catalog/installed_models.hpp"
#include "models/downloads/model_choice_settings.hpp"

namespace orvek::rag {

namespace {

std::optional<std::string> chosen_key(db::DatabaseSlot& database) {
  auto lock = db::lock_database(database);
  // A lock or read failure gives no choice, so the first embedding model is used.
  if (!lock) return std::nullopt;
  auto stored = db::read_setting(lock->connection(), models::kEmbeddingModelSetting);
  return stored ? std::move(*stored) : std::nullopt;
}

}  // namespace

std::optional<EmbeddingModel> resolve_embedding_model(const KnowledgeServices& services) {
  const auto catalog = services.catalog.read();
  const std::optional<std::string> chosen = chosen_key(services.database);
  const auto installed =
      models::list_installed_gguf(services.engine.models_dir, services.engine.models_read_dir, catalog->models);

  const models::InstalledModel* taken = nullptr;
  for (const models::InstalledModel& model : installed) {
    if (model.kind != models::ModelKind::embedding) continue;
    // The first embedding model is kept as the fallback. Without a choice the loop stops right
    // after it; with a choice the loop goes on until the key matches exactly.
    if (taken == nullptr) taken = &model;
    if (chosen && model.key == *chosen) {
      taken = &model;
      break;
    }
    if (!chosen) break;
  }
  if (taken == nullptr) return std::nullopt;

  EmbeddingModel resolved{.key = taken->key, .query_prefix = {}, .passage_prefix = {}};
  // A model with no catalogue entry gets empty prefixes, and so does an entry that leaves a prefix
  // unset.
  if (const models::CatalogModel* entry = models::find_catalog_model(catalog->models, taken->model_id)) {
    resolved.query_prefix = entry->query_prefix.value_or("");
    resolved.passage_prefix = entry->passage_prefix.value_or("");
  }
  return resolved;
}

}  // namespace orvek::rag
