#include "app/command.hpp"

#include <functional>

#include <fmt/format.h>

#include "shell/refusals.hpp"

namespace orvek {

shell::Argument<std::reference_wrapper<const nlohmann::json>> record_value(const shell::Invocation& call,
                                                                           std::string_view key) {
  if (call.arguments.is_object()) {
    auto found = call.arguments.find(key);
    if (found != call.arguments.end() && !found->is_null()) {
      if (auto repeated = call.repeated_keys.find(key); repeated != call.repeated_keys.end()) {
        return std::unexpected(
            shell::invalid_argument_text(call.command, key, fmt::format("duplicate field `{}`", repeated->second)));
      }
      return std::cref(*found);
    }
  }
  return std::unexpected(shell::missing_argument_text(call.command, key));
}

}  // namespace orvek
