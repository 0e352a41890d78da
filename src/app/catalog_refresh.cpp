#include "app/catalog_refresh.hpp"

#include <utility>

#include "core/logging.hpp"
#include "core/tasks.hpp"
#include "db/repo/settings_repository.hpp"

namespace orvek {

models::CatalogSource catalog_source(AppState& state) {
  return models::CatalogSource{
      .client = *state.http_client,
      .engine_settings = state.local_provider->engine().engine_settings,
      .read_catalog_url = [&state] { return db::read_setting_locked(state.database, db::kCatalogUrlKey); },
      .cache_file = state.paths.catalog_file,
      .admission_table = &state.local_provider->engine().admission_table,
  };
}

void start_catalog_refresh(std::shared_ptr<AppState> state) {
  Status started = spawn_task([state = std::move(state)] { models::refresh_catalog(state->catalog, catalog_source(*state)); });
  if (!started) logger()->warn("catalog refresh not started: {}", error_display(started.error()));
}

}  // namespace orvek
