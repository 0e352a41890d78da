// The one error type of the program's own operations, and its wire form.
//
// Every operation that can fail returns Result<T>; errors travel up as values to the
// command that started the work, which answers the page with serialize_error().
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

namespace orvek {

struct DbError {
  int code = 0;         // the database library's result code
  std::string message;  // the library's text for it
};
struct HttpError {
  std::string message;  // the HTTP client's text
};
struct IoError {
  std::error_code code;
  std::string context;  // optional: what was being done, prefixed to the system text
};
struct JsonError {
  std::string message;
};
struct ShellError {
  std::string message;
};
struct CodedError {
  std::string_view code;  // always a compile-time snake_case constant
  std::string message;
  // What a log line shows in place of the message, when the message quotes outside text
  // that must not reach the log (an engine's answer may quote the conversation); empty:
  // the message.
  std::string log_message;
};
struct MsgError {
  std::string message;
};

class CommandError {
 public:
  using Kind = std::variant<DbError, HttpError, IoError, JsonError, ShellError, CodedError, MsgError>;

  // Implicit from any of the kinds, so `return CodedError{...};` reads naturally.
  template <typename T>
    requires std::is_constructible_v<Kind, T&&>
  CommandError(T&& kind) : kind_(std::forward<T>(kind)) {}  // NOLINT(google-explicit-constructor)

  const Kind& kind() const { return kind_; }
  template <typename T>
  bool is() const { return std::holds_alternative<T>(kind_); }
  template <typename T>
  const T* get() const { return std::get_if<T>(&kind_); }

 private:
  Kind kind_;
};

template <typename T>
using Result = std::expected<T, CommandError>;
using Status = Result<void>;
using Unexpected = std::unexpected<CommandError>;

// Constructors. The code of a coded error must outlive the error: pass a literal.
CommandError coded_error(std::string_view code, std::string message);
CommandError coded_error(std::string_view code, std::string message, std::string log_message);
CommandError message_error(std::string message);
CommandError io_error(std::error_code code, std::string context = {});
CommandError io_error_from_errno(int errno_value, std::string context = {});
CommandError db_error(int code, std::string message);
CommandError http_error(std::string message);
CommandError json_error(std::string message);
CommandError shell_error(std::string message);

// "database: ...", "http: ...", "io: ...", "json: ...", "shell: ...", "code: message", or the message.
std::string error_display(const CommandError& error);
// The display text as a log line may hold it: a coded error with a log message shows that
// in place of its message.
std::string error_log_display(const CommandError& error);
// The system's own text of an io error, without "io: " or a context; the display text of
// any other error. For messages that quote why an operation failed.
std::string error_reason(const CommandError& error);
// "db", "http", "io", the coded error's own code, else "error".
std::string_view error_code(const CommandError& error);
// {"code": error_code, "message": error_display}, in that order.
nlohmann::ordered_json serialize_error(const CommandError& error);
// The kind's name and payload, for logs and test failures.
std::string error_debug(const CommandError& error);

// True when the error is a coded error with this code.
bool has_code(const CommandError& error, std::string_view code);

}  // namespace orvek
