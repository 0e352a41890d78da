// Finding a program as a shell would, without a shell.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvek {

// The first executable regular file named `name` in a directory of `search_path` (a list
// separated by colons, as PATH holds it); empty entries are skipped, never read as the
// current directory.
std::optional<std::filesystem::path> find_on_search_path(std::string_view name, std::string_view search_path);

}  // namespace orvek
