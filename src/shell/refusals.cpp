/*
 * Formats the shell's refusal texts with fmt. Each function only fills its template, so the same
 * command, key and window always give the same wording.
 */
#include "shell/refusals.hpp"

#include <fmt/format.h>

namespace orvek::shell {

std::string unknown_command_text(std::string_view command) { return fmt::format("command {} not found", command); }

std::string not_allowed_text(std::string_view command, std::string_view window) {
  return fmt::format("command {} is not allowed for window {}", command, window);
}

std::string missing_argument_text(std::string_view command, std::string_view key) {
  // The key appears twice: key "url" of "open_url" gives "invalid args `url` for command
  // `open_url`: missing required key url".
  return fmt::format("invalid args `{}` for command `{}`: missing required key {}", key, command, key);
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace orvek::shell
