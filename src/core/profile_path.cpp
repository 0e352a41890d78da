/*
 * Validates and normalises a profile path's text without touching the disk, walking its
 * slash-separated names once. Empty and "." names are dropped, ".." removes the previous name and
 * fails when there is none, and a NUL inside a name fails; the kept names are rejoined under a
 * single leading slash.
 */
#include "core/profile_path.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"

namespace orvek {

Result<std::filesystem::path> validate_profile_path(std::string_view text) {
  if (text.empty()) {
    return Unexpected(message_error("profile path is empty"));
  }
  if (text.front() != '/') {
    return Unexpected(message_error(fmt::format("profile path must be absolute (got {})", lossy_utf8(text))));
  }
  std::vector<std::string_view> names;
  std::size_t at = 0;
  // "<=" lets the name after the last slash be read; "/a/./b/../c" yields /a/c, and "/.." fails.
  while (at <= text.size()) {
    std::size_t end = text.find('/', at);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view name = text.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") {
      continue;
    }
    if (name == "..") {
      if (names.empty()) {
        return Unexpected(message_error(fmt::format("profile path escapes its root: {}", lossy_utf8(text))));
      }
      names.pop_back();
      continue;
    }
    if (name.find('\0') != std::string_view::npos) {
      return Unexpected(message_error("profile path contains a null"));
    }
    names.push_back(name);
  }
  // With every name removed, as for "/a/..", the result is the root "/".
  std::string normalized(1, '/');
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      normalized += '/';
    }
    normalized += names[i];
  }
  return std::filesystem::path(std::move(normalized));
}

}  // namespace orvek
