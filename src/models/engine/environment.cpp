/*
 * Builds an engine's environment from the program's own. Key variables are dropped, and
 * LD_LIBRARY_PATH is rebuilt to begin with the executable's directory.
 */
#include "models/engine/environment.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace orvek::models {

namespace {

constexpr std::array<std::string_view, 3> kKeyVariables = {"LLAMA_API_KEY", "LLAMA_ARG_API_KEY",
                                                           "LLAMA_ARG_API_KEY_FILE"};
constexpr std::string_view kLibraryPath = "LD_LIBRARY_PATH";

std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  // The null check covers an environ pointer that is itself null.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::vector<std::string> engine_environment(const std::filesystem::path& executable,
                                            std::vector<std::string> inherited) {
  // Names are compared using the text before the first '='; an entry with no '=' is compared
  // whole.
  std::erase_if(inherited, [](const std::string& entry) {
    return std::ranges::find(kKeyVariables, variable_name(entry)) != kKeyVariables.end();
  });

  std::string directory = executable.parent_path().native();
  // A directory holding ':' would split into two LD_LIBRARY_PATH components, so the inherited
  // entries are returned unchanged.
  if (directory.empty() || directory.find(':') != std::string::npos) return inherited;

  std::optional<std::string> previous;
  for (const auto& entry : inherited) {
    // When several entries exist, the last one wins. A bare "LD_LIBRARY_PATH" without '=' fails
    // the size check, and "LD_LIBRARY_PATH=" yields an empty previous value.
    if (variable_name(entry) == kLibraryPath && entry.size() > kLibraryPath.size()) {
      previous = entry.substr(kLibraryPath.size() + 1);
    }
  }
  std::string value = directory;
  if (previous) {
    std::string_view rest = *previous;
    for (;;) {
      auto colon = rest.find(':');
      std::string_view component = rest.substr(0, colon);
      // For executable /opt/e/llama-server with "/a::/b:", the empty components are skipped,
      // giving "/opt/e:/a:/b".
      if (!component.empty()) {
        value += ':';
        value += component;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // Every inherited LD_LIBRARY_PATH entry is removed, so exactly one remains, and it is appended
  // last.
  std::erase_if(inherited, [](const std::string& entry) { return variable_name(entry) == kLibraryPath; });
  inherited.push_back(std::string(kLibraryPath) + "=" + value);
  return inherited;
}

}  // namespace orvek::models
