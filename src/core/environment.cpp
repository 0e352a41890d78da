/*
 * Copies the process's environ into a name-to-value map, splitting each entry at its first '=', so
 * a value may itself contain '='.
 */
#include "core/environment.hpp"

#include <unistd.h>

namespace orvek {

Environment Environment::from_process() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    // Entries without '=' are skipped; for a repeated name, emplace keeps the first value.
    if (equals != std::string_view::npos) {
      env.values_.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
  }
  return env;
}

std::optional<std::string_view> Environment::get(std::string_view name) const {
  const auto found = values_.find(name);
  if (found == values_.end()) {
    return std::nullopt;
  }
  // The view points into the map's own string: it lasts only while the Environment lives and that
  // name is not set again.
  return std::string_view(found->second);
}

}  // namespace orvek
