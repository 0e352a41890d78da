#include "app/catalog_refresh.hpp"

#include <utility>

#include "core/logging.hpp"
#include "core/tasks.hpp"
#include "db/repo/settings_repository.hpp"
#include "models/model_commands.hpp"

namespace orvek {

void start_catalog_refresh(std::shared_ptr<AppState> state) {
  Status started = spawn_task([state = std::move(state)] {
    const models::CatalogSource source{
        .client = *state->http_client,
        .engine_settings = state->local_provider->engine().engine_settings,
        .read_catalog_url = [&state] { return db::read_setting_locked(state->database, db::kCatalogUrlKey); },
        .cache_file = state->paths.catalog_file,
        .admission_table = &state->local_provider->engine().admission_table,
    };
    models::refresh_catalog(state->catalog, source);
  });
  if (!started) logger()->warn("catalog refresh not started: {}", error_display(started.error()));
}

}  // namespace orvek
