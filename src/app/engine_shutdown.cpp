/*
 * Registers a shutdown hook that stops the supervisor's engines. The hook owns the supervisor,
 * which therefore lives until the hook runs.
 */
#include "app/engine_shutdown.hpp"

#include <utility>

#include "models/engine/lifecycle.hpp"

namespace orvek {

void stop_engines_at_shutdown(shell::Application& app, std::shared_ptr<models::EngineSupervisor> supervisor) {
  app.add_shutdown_hook([supervisor = std::move(supervisor)] { models::shutdown_engines(*supervisor); });
}

}  // namespace orvek
