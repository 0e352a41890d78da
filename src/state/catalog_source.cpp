/*
 * Builds the catalogue source from the shared state's client, engine settings, cache file and
 * admission table.
 */
#include "state/catalog_source.hpp"

#include "db/repo/settings_repository.hpp"

namespace orvek {

models::CatalogSource catalog_source(AppState& state) {
  // The catalogue address is read from the database each time the lambda runs, not once here.
  return models::CatalogSource{
      .client = *state.http_client,
      .engine_settings = state.local_provider->engine().engine_settings,
      .read_catalog_url = [&state] { return db::read_setting_locked(state.database, db::kCatalogUrlKey); },
      .cache_file = state.paths.catalog_file,
      .admission_table = &state.local_provider->engine().admission_table,
  };
}

}  // namespace orvek
