/*
 * Gives the engine code and the engine-install code each a named spdlog logger, cloned from the
 * default logger at info level and registered under its name. Each accessor builds its logger on
 * the first call through a function-local static, so every later call returns the same instance.
 */
#include "models/engine_log.hpp"

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace orvek::models {

namespace {

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = spdlog::default_logger()->clone(name);
  logger->set_level(spdlog::level::info);
  // Another thread may have registered the same name in between; keep whichever won.
  try {
    spdlog::register_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
    // Registration failed because the name now exists, so the registered logger is returned and
    // every caller shares it. If the lookup still finds nothing, the unregistered clone is used.
    if (auto existing = spdlog::get(name)) return existing;
  }
  return logger;
}

}  // namespace

spdlog::logger& engine_log() {
  static std::shared_ptr<spdlog::logger> logger = logger_for(kEngineLogTarget);
  return *logger;
}

spdlog::logger& engine_install_log() {
  static std::shared_ptr<spdlog::logger> logger = logger_for(kEngineInstallLogTarget);
  return *logger;
}

}  // namespace orvek::models
