/*
 * Walks a colon-separated list one directory at a time and returns the first candidate that is a
 * regular file this process may execute.
 */
#include "core/search_path.hpp"

#include <unistd.h>

#include <system_error>

namespace orvek {

std::optional<std::filesystem::path> find_on_search_path(std::string_view name, std::string_view search_path) {
  while (true) {
    const std::size_t end = search_path.find(':');
    const std::string_view directory = search_path.substr(0, end);
    if (!directory.empty()) {
      std::filesystem::path candidate = std::filesystem::path(directory) / name;
      std::error_code ignored;
      if (std::filesystem::is_regular_file(candidate, ignored) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    // The last entry has no colon after it; "a::b" tries a, skips the empty entry, then tries b.
    if (end == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(end + 1);
  }
}

}  // namespace orvek
