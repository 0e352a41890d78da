// The loggers of the engine code, named by their targets.
#pragma once

#include <string_view>

#include <spdlog/logger.h>

namespace orvek::models {

inline constexpr std::string_view kEngineLogTarget = "orvekchat_lib::models::engine";
inline constexpr std::string_view kEngineInstallLogTarget = "orvekchat_lib::models::engine_install";

spdlog::logger& engine_log();
spdlog::logger& engine_install_log();

}  // namespace orvek::models
