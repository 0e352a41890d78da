/*
 * Starts the catalogue refresh on a spawned task that shares ownership of the state, and logs a
 * warning when the task cannot start.
 */
#include "app/catalog_refresh.hpp"

#include <utility>

#include "core/logging.hpp"
#include "core/tasks.hpp"
#include "models/answers.hpp"
#include "state/catalog_source.hpp"

namespace orvek {

void start_catalog_refresh(std::shared_ptr<AppState> state) {
  Status started = spawn_task([state = std::move(state)] { models::refresh_catalog(state->catalog, catalog_source(*state)); });
  if (!started) logger()->warn("catalog refresh not started: {}", error_display(started.error()));
}

}  // namespace orvek
