/*
 * Returns the configured context size, or kDefaultContextSize when the settings lock is poisoned.
 */
#include "models/engine/local_engine.hpp"

namespace orvek::models {

std::uint32_t configured_context_size(EngineSettingsSlot& settings) {
  auto current = settings.lock();
  return current.poisoned() ? kDefaultContextSize : current->config.context_size;
}

}  // namespace orvek::models
