/*
 * Wraps the generation registry for replies: register_reply turns a refused registration into the
 * coded busy error, and cancelled_error builds the stop error.
 */
#include "chat/reply_registration.hpp"

#include <string>

namespace orvek::chat {

CommandError cancelled_error() { return coded_error(kCancelledCode, std::string(kCancelledMessage)); }

Result<JobGuard> register_reply(GenerationRegistry& generations, std::string_view conversation_id) {
  auto guard = register_job(generations, conversation_id);
  if (!guard) return std::unexpected(coded_error(kBusyCode, std::string(kBusyMessage)));
  return std::move(*guard);
}

}  // namespace orvek::chat
