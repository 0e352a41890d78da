/*
 * Hands out the web search logger, made once on the first call from the shared logging setup and
 * kept, so every later call returns the same logger.
 */
#include "web_search/web_search_log.hpp"

#include "core/logging.hpp"

namespace orvek::web_search {

spdlog::logger& web_search_log() {
  static const std::shared_ptr<spdlog::logger> logger = orvek::logger(kWebSearchLogTarget);
  return *logger;
}

}  // namespace orvek::web_search
