// The program's one logging facility. Every record carries its source module path as its
// target ("orvekchat_lib", "orvekchat_lib::models::engine", ...), which is the logger's
// name; the level is Info. Loggers may be taken before init_logging; their records reach
// the outputs configured at the time they are written.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

namespace orvek {

inline constexpr std::string_view kRootLogTarget = "orvekchat_lib";

// Sends every target's records to standard output and to each file, each file kept within
// kLogFileLimit bytes. Replaces the outputs of an earlier call.
void init_logging(const std::vector<std::filesystem::path>& files);

// The logger for a target, created on first use.
std::shared_ptr<spdlog::logger> logger(std::string_view target = kRootLogTarget);

}  // namespace orvek
