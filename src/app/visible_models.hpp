// How many model files a directory holds, for the start-up diagnostic.
#pragma once

#include <cstdint>
#include <filesystem>

namespace orvek {

// Entries whose name ends in ".gguf" in any ASCII letter case, whatever their type;
// symbolic links are not counted. A directory that is itself a link, is not a directory
// or cannot be listed counts 0.
std::uint64_t count_visible_models(const std::filesystem::path& directory);

}  // namespace orvek
