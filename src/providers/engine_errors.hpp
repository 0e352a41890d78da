// Engine failures as the user may see them: the status with its standard reason phrase
// and the answer's body, with the engine's key taken out and the length bounded. The log
// keeps less: the engine's text may quote the conversation (a template or a tool call it
// could not read), so a log line holds only the status and the code and type of the
// engine's error object.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace orvek::providers {

inline constexpr std::size_t kEngineErrorChars = 400;
inline constexpr std::size_t kMinRedactedKeyBytes = 8;

// The key (when it has 8 bytes or more) replaced by "[redacted]" everywhere, then the
// text cut to its first 400 characters.
std::string sanitize_engine_error(std::string_view text, const std::optional<std::string>& key);

// The standard reason phrase of a status, or "<unknown status code>".
std::string_view status_reason_phrase(long status);

// engine_error with "<status> <phrase>: <body>", sanitized; logged as
// "<status> <phrase> (error code <code>, type <type>)" with what the body's error object has.
CommandError engine_status_error(long status, std::string_view body, const std::optional<std::string>& key);

// engine_error with the error value of an event in the stream as compact JSON; logged as
// "an error event (error code <code>, type <type>)" with what the value has.
CommandError engine_error_event(const nlohmann::json& error);

}  // namespace orvek::providers
