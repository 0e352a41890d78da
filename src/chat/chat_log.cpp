#include "chat/chat_log.hpp"

#include "core/logging.hpp"

namespace orvek::chat {

spdlog::logger& chat_log() {
  // Looked up once, on the first call, and reused after that.
  static const std::shared_ptr<spdlog::logger> logger = orvek::logger(kChatLogTarget);
  return *logger;
}

}  // namespace orvek::chat
