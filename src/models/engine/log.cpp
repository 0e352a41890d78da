/*
 * Each logger is fetched once, on first call, by its target name and kept in a function-local
 * static for later calls.
 */
#include "models/engine/log.hpp"

#include "core/logging.hpp"

namespace orvek::models {

spdlog::logger& engine_log() {
  static const std::shared_ptr<spdlog::logger> logger = orvek::logger(kEngineLogTarget);
  return *logger;
}

spdlog::logger& engine_install_log() {
  static const std::shared_ptr<spdlog::logger> logger = orvek::logger(kEngineInstallLogTarget);
  return *logger;
}

}  // namespace orvek::models
