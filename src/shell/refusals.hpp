// The shell's own refusals. The page receives them as plain texts (not {code, message}):
// unknown commands, commands the window may not call, and missing or ill-typed arguments.
#pragma once

#include <string>
#include <string_view>

namespace orvek::shell {

// "command {} not found"
std::string unknown_command_text(std::string_view command);
// "command {} is not allowed for window {}"
std::string not_allowed_text(std::string_view command, std::string_view window);
// "invalid args `{key}` for command `{command}`: missing required key {key}"
std::string missing_argument_text(std::string_view command, std::string_view key);
// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace orvek::shell
