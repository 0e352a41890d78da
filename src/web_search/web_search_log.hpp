// The logger of web search.
#pragma once

#include <string_view>

#include <spdlog/logger.h>

namespace orvek::web_search {

inline constexpr std::string_view kWebSearchLogTarget = "orvekchat_lib::web_search";

spdlog::logger& web_search_log();

}  // namespace orvek::web_search
