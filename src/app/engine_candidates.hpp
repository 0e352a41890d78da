// Where setup looks for the bundled engine executable.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace orvek {

// In this order: <resource>/llama/llama-server, <resource>/binaries/llama/llama-server,
// and, in a developer build only, the source tree's binaries/llama/llama-server. Without
// a resource directory only the developer path remains (none in a packaged build): a
// release never runs a binary from a path of the machine it was built on.
std::vector<std::filesystem::path> engine_binary_candidates(const std::optional<std::filesystem::path>& resource_dir);

// The first candidate that is a regular file (links followed), or none.
std::optional<std::filesystem::path> engine_binary_candidate(const std::vector<std::filesystem::path>& candidates);

}  // namespace orvek
