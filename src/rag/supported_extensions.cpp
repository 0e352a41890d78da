/*
 * Finds the last real component of a path and takes its lowercase extension from it. For
 * "a/b.txt/./" the trailing slash goes, the "/." step leaves "a/b.txt/", that slash goes too, and
 * the name is "b.txt" with extension "txt".
 */
#include "rag/supported_extensions.hpp"

#include "core/text.hpp"

namespace orvek::rag {

std::string_view final_component(std::string_view path) {
  for (;;) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    if (path.ends_with("/.")) {
      path.remove_suffix(1);
      continue;
    }
    break;
  }
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name == ".." || name == "." ? std::string_view() : name;
}

std::string lowercase_extension(const std::filesystem::path& path) {
  const std::string_view name = final_component(path.native());
  const std::size_t dot = name.rfind('.');
  // A dot at index 0 marks a hidden name such as ".bashrc", not an extension.
  if (dot == std::string_view::npos || dot == 0) {
    return {};
  }
  const std::string_view extension = name.substr(dot + 1);
  return is_valid_utf8(extension) ? ascii_lowercase(extension) : std::string();
}

}  // namespace orvek::rag
