/*
 * Builds CommandError values of each kind and renders them as text. There is display text for the
 * page and a log variant that swaps in a coded error's log message. There is also a bare reason, a
 * short code, the JSON wire object built from code and display, and a debug form.
 */
#include "core/error.hpp"

#include <fmt/format.h>

namespace orvek {

namespace {
// Merges several lambdas into one visitor for std::visit. Where no generic lambda is given, every
// kind in Kind needs its own lambda or the call fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Spelled out for compilers without aggregate deduction (the clang of the fuzz build).
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
}  // namespace

CommandError coded_error(std::string_view code, std::string message) {
  return CodedError{code, std::move(message), {}};
}
// An empty log_message makes error_log_display fall back to the message.
CommandError coded_error(std::string_view code, std::string message, std::string log_message) {
  return CodedError{code, std::move(message), std::move(log_message)};
}
CommandError message_error(std::string message) { return MsgError{std::move(message)}; }
CommandError io_error(std::error_code code, std::string context) {
  return IoError{code, std::move(context)};
}
CommandError io_error_from_errno(int errno_value, std::string context) {
  // The generic category gives message() the system's text for the errno, for example "No such
  // file or directory" for ENOENT.
  return IoError{std::error_code(errno_value, std::generic_category()), std::move(context)};
}
CommandError db_error(int code, std::string message) { return DbError{code, std::move(message)}; }
CommandError http_error(std::string message) { return HttpError{std::move(message)}; }
CommandError json_error(std::string message) { return JsonError{std::move(message)}; }
CommandError shell_error(std::string message) { return ShellError{std::move(message)}; }

std::string error_reason(const CommandError& error) {
  const auto* io = error.get<IoError>();
  // For an io error the context is dropped, leaving only the system text.
  return io != nullptr ? io->code.message() : error_display(error);
}

std::string error_display(const CommandError& error) {
  return std::visit(
      Overloaded{
          [](const DbError& e) { return "database: " + e.message; },
          [](const HttpError& e) { return "http: " + e.message; },
          [](const IoError& e) {
            std::string text = e.code.message();
            // With context "reading config" and ENOENT this gives "io: reading config: No such
            // file or directory".
            return e.context.empty() ? "io: " + text : fmt::format("io: {}: {}", e.context, text);
          },
          [](const JsonError& e) { return "json: " + e.message; },
          [](const ShellError& e) { return "shell: " + e.message; },
          [](const CodedError& e) { return fmt::format("{}: {}", e.code, e.message); },
          [](const MsgError& e) { return e.message; },
      },
      error.kind());
}

std::string error_log_display(const CommandError& error) {
  const auto* coded = error.get<CodedError>();
  // Only a coded error with a non-empty log message differs from error_display.
  if (coded == nullptr || coded->log_message.empty()) return error_display(error);
  return fmt::format("{}: {}", coded->code, coded->log_message);
}

std::string_view error_code(const CommandError& error) {
  // JsonError, ShellError and MsgError fall to the generic lambda and give "error". A coded error
  // returns its own code view, which lives as long as the literal it was made from.
  return std::visit(Overloaded{
                        [](const DbError&) -> std::string_view { return "db"; },
                        [](const HttpError&) -> std::string_view { return "http"; },
                        [](const IoError&) -> std::string_view { return "io"; },
                        [](const CodedError& e) -> std::string_view { return e.code; },
                        [](const auto&) -> std::string_view { return "error"; },
                    },
                    error.kind());
}

nlohmann::ordered_json serialize_error(const CommandError& error) {
  nlohmann::ordered_json wire;
  // ordered_json keeps insertion order, so "code" is written before "message".
  wire["code"] = std::string(error_code(error));
  wire["message"] = error_display(error);
  return wire;
}

std::string error_debug(const CommandError& error) {
  // {:?} quotes and escapes each string. An io error shows the numeric error value, not the system
  // text.
  return std::visit(
      Overloaded{
          [](const DbError& e) { return fmt::format("Db({}, {:?})", e.code, e.message); },
          [](const HttpError& e) { return fmt::format("Http({:?})", e.message); },
          [](const IoError& e) { return fmt::format("Io({}, {:?})", e.code.value(), e.context); },
          [](const JsonError& e) { return fmt::format("Json({:?})", e.message); },
          [](const ShellError& e) { return fmt::format("Shell({:?})", e.message); },
          [](const CodedError& e) {
            // The doubled braces print as literal { and }.
            return fmt::format("Coded {{ code: {:?}, message: {:?} }}", e.code, e.message);
          },
          [](const MsgError& e) { return fmt::format("Msg({:?})", e.message); },
      },
      error.kind());
}

bool has_code(const CommandError& error, std::string_view code) {
  const auto* coded = error.get<CodedError>();
  // Matches coded errors only: an io error tested against "io" gives false, though error_code
  // returns "io" for it.
  return coded != nullptr && coded->code == code;
}

}  // namespace orvek
