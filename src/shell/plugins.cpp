/*
 * Builds the log, opener and process plug-ins. Each is a Plugin whose commands map holds lambdas
 * that read their arguments from the Invocation and reject through call.responder on the first
 * argument error. When a command succeeds it resolves with null. The opener command hands the
 * address to Application::open_url and passes back its error text, and the process commands answer
 * before they restart or exit.
 */
#include "shell/plugins.hpp"

#include <climits>
#include <cstdint>

#include <spdlog/spdlog.h>

#include "shell/application.hpp"
#include "shell/arguments.hpp"
#include "shell/opener_scope.hpp"
#include "shell/refusals.hpp"

namespace orvek::shell {
namespace {

// A level that is not an integer, such as "warn" or 2.5, is read as 3 and logged at info, and so
// is any integer other than 1, 2, 4 or 5.
spdlog::level::level_enum page_log_level(const nlohmann::json& level) {
  // The page numbers its levels 1 (trace) to 5 (error).
  switch (level.is_number_integer() ? level.get<int>() : 3) {
    case 1: return spdlog::level::trace;
    case 2: return spdlog::level::debug;
    case 4: return spdlog::level::warn;
    case 5: return spdlog::level::err;
    default: return spdlog::level::info;
  }
}

}  // namespace

Plugin log_plugin() {
  Plugin plugin{.name = "log", .commands = {}};
  plugin.commands["log"] = [](Invocation& call, Application&) {
    auto message = string_argument(call, "message");
    if (!message) {
      call.responder->reject(message.error());
      return;
    }
    // Arguments that are not an object, or that have no "level" key, give a null json, which
    // page_log_level maps to info.
    const auto level = call.arguments.is_object() && call.arguments.contains("level") ? call.arguments["level"]
                                                                                        : nlohmann::json();
    spdlog::log(page_log_level(level), "[webview] {}", *message);
    call.responder->resolve(nullptr);
  };
  return plugin;
}

Plugin opener_plugin() {
  Plugin plugin{.name = "opener", .commands = {}};
  plugin.commands["open_url"] = [](Invocation& call, Application& app) {
    auto url = string_argument(call, "url");
    if (!url) {
      call.responder->reject(url.error());
      return;
    }
    auto with = optional_string_argument(call, "with");
    if (!with) {
      call.responder->reject(with.error());
      return;
    }
    // Only an absent "with" passes: any program name given is refused before anything is opened.
    if (with->has_value()) {
      call.responder->reject(invalid_argument_text(call.command, "with", "a specific program is not supported"));
      return;
    }
    // A failure from open_url reaches the page as its error_display text.
    if (auto opened = app.open_url(*url); !opened) {
      call.responder->reject(error_display(opened.error()));
      return;
    }
    call.responder->resolve(nullptr);
  };
  return plugin;
}

Plugin process_plugin() {
  Plugin plugin{.name = "process", .commands = {}};
  plugin.commands["restart"] = [](Invocation& call, Application& app) {
    // The call is answered before app.restart, so the reply is posted ahead of the restart.
    call.responder->resolve(nullptr);
    app.restart();
  };
  plugin.commands["exit"] = [](Invocation& call, Application& app) {
    auto code = optional_integer_argument(call, "code");
    if (!code) {
      call.responder->reject(code.error());
      return;
    }
    // A missing code exits with 0. The argument is 64-bit, so a value like 4294967296 is refused
    // here instead of being truncated by the cast to int.
    const std::int64_t value = code->value_or(0);
    if (value < INT_MIN || value > INT_MAX) {
      call.responder->reject(invalid_argument_text(call.command, "code", "expected an exit code"));
      return;
    }
    call.responder->resolve(nullptr);
    app.exit(static_cast<int>(value));
  };
  return plugin;
}

}  // namespace orvek::shell
