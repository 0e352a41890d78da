/*
 * Finds a record argument's JSON value in the call; arguments that are not an object, an absent
 * key and a null value all give the shell's missing-argument refusal.
 */
#include "app/command.hpp"

#include <functional>

#include "shell/refusals.hpp"

namespace orvek {

shell::Argument<std::reference_wrapper<const nlohmann::json>> record_value(const shell::Invocation& call,
                                                                           std::string_view key) {
  if (call.arguments.is_object()) {
    auto found = call.arguments.find(key);
    if (found != call.arguments.end() && !found->is_null()) {
      return std::cref(*found);
    }
  }
  return std::unexpected(shell::missing_argument_text(call.command, key));
}

}  // namespace orvek
