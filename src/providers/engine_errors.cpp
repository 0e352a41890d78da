/*
 * Turns engine failures into a CommandError that carries two texts. The user text keeps the raw
 * body, with the connection key replaced and the length capped. The log text is built only from
 * the status, its reason phrase, and the integer code and vetted type name found in the engine's
 * error object. engine_status_error builds the user text from status, phrase and body, parses the
 * body leniently to find its "error" member, and hands both texts to coded_error.
 * engine_error_event does the same for an error value met inside a stream.
 */
#include "providers/engine_errors.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.hpp"

namespace orvek::providers {

namespace {

// Caps the type name that may reach the log text; a longer value is dropped entirely, not
// shortened, even when every character is allowed.
constexpr std::size_t kMaxErrorTypeChars = 64;

// A type such as "server_error": the engine fills the object, so anything else is left out.
bool is_type_name(std::string_view text) {
  // An empty type fails too, so `"type": ""` adds nothing. Only ASCII letters, digits and
  // underscore pass: "server_error" passes, "bad request" fails on its space.
  return !text.empty() && text.size() <= kMaxErrorTypeChars &&
         std::ranges::all_of(text, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
         });
}

// " (error code 500, type server_error)" from an engine's error object, with what it has of
// the two; nothing for a value that has neither.
std::string code_and_type(const nlohmann::json& error) {
  std::vector<std::string> parts;
  if (error.is_object()) {
    // Only an integer code is kept, and dump() writes it as bare digits, so 500 gives "error code
    // 500"; a string or floating-point code is skipped.
    if (const auto code = error.find("code"); code != error.end() && code->is_number_integer()) {
      parts.push_back("error code " + code->dump());
    }
    // The type is checked through a reference and copied only once it has passed.
    if (const auto type = error.find("type");
        type != error.end() && type->is_string() && is_type_name(type->get_ref<const std::string&>())) {
      parts.push_back("type " + type->get<std::string>());
    }
  }
  // With both parts this gives " (error code 500, type server_error)", with one only that part,
  // with neither an empty string, so callers can append the result unconditionally.
  return parts.empty() ? std::string() : fmt::format(" ({})", fmt::join(parts, ", "));
}

}  // namespace

std::string sanitize_engine_error(std::string_view text, const std::optional<std::string>& key) {
  std::string out(text);
  // A missing key, or one shorter than kMinRedactedKeyBytes, is not searched for and the text
  // passes through unredacted.
  if (key && key->size() >= kMinRedactedKeyBytes) {
    constexpr std::string_view kRedacted = "[redacted]";
    // Each search resumes just past the inserted "[redacted]", so the marker is never searched
    // again; a key found inside the marker text therefore cannot make the loop run forever.
    for (std::size_t at = out.find(*key); at != std::string::npos; at = out.find(*key, at + kRedacted.size())) {
      out.replace(at, key->size(), kRedacted);
    }
  }
  // Redaction runs before truncation, so a key that straddles the cut point is removed whole
  // instead of leaving a fragment of it in the first 400 characters.
  return take_chars(out, kEngineErrorChars);
}

std::string_view status_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // Any other value, including 0 or a negative number, takes this branch.
    default: return "<unknown status code>";
  }
}

CommandError engine_status_error(long status, std::string_view body, const std::optional<std::string>& key) {
  // For example "503 Service Unavailable: " followed by the body verbatim; the whole text is
  // sanitized afterwards.
  const std::string text = fmt::format("{} {}: {}", status, status_reason_phrase(status), body);
  // Parsing without exceptions turns a non-JSON body into a discarded value, which is not an
  // object, so error becomes null and the log text carries only status and phrase.
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  // value() gives the "error" member or null. A non-object member such as a plain string reaches
  // code_and_type, which ignores it.
  const nlohmann::json error = answer.is_object() ? answer.value("error", nlohmann::json()) : nlohmann::json();
  // The log text for that example becomes "503 Service Unavailable (error code 503, type
  // server_error)" when the error object holds both fields.
  return coded_error("engine_error", sanitize_engine_error(text, key),
                     fmt::format("{} {}{}", status, status_reason_phrase(status), code_and_type(error)));
}

CommandError engine_error_event(const nlohmann::json& error) {
  // The event is written as compact JSON with invalid UTF-8 replaced rather than throwing, and no
  // key redaction or length cap is applied.
  return coded_error("engine_error", error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                     "an error event" + code_and_type(error));
}

}  // namespace orvek::providers
