// The logger of the reply and its web step.
#pragma once

#include <string_view>

#include <spdlog/logger.h>

namespace orvek::chat {

inline constexpr std::string_view kChatLogTarget = "orvekchat_lib::commands::chat";

spdlog::logger& chat_log();

}  // namespace orvek::chat
