/*
 * Copies a directory's entries into a vector before returning them. The loop stops at the first
 * iterator error, so a directory that cannot be opened yields an empty list.
 */
#include "core/directory_entries.hpp"

#include <system_error>

namespace orvek {

std::vector<std::filesystem::path> list_directory_entries(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  return entries;
}

}  // namespace orvek
