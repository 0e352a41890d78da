// Listing a directory before acting on its entries.
#pragma once

#include <filesystem>
#include <vector>

namespace orvek {

// The directory's entries, listed whole before the caller acts on any, so removals do not
// disturb the listing. An unreadable directory gives what was read before the failure.
std::vector<std::filesystem::path> list_directory_entries(const std::filesystem::path& directory);

}  // namespace orvek
