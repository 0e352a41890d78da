/*
 * Lists and picks the engine executable's paths. engine_binary_candidates builds the ordered list
 * from the resource directory and, in a developer build, the source tree. engine_binary_candidate
 * returns the first entry that exists as a regular file.
 */
#include "app/engine_candidates.hpp"

#include <system_error>

namespace orvek {
namespace {

// The binaries/llama/llama-server layout is shared by the resource directory and the developer
// source tree.
std::filesystem::path bundled_engine(const std::filesystem::path& base) {
  return base / "binaries" / "llama" / "llama-server";
}

}  // namespace

std::vector<std::filesystem::path> engine_binary_candidates(const std::optional<std::filesystem::path>& resource_dir) {
  std::vector<std::filesystem::path> candidates;
  if (resource_dir) {
    candidates.push_back(*resource_dir / "llama" / "llama-server");
    candidates.push_back(bundled_engine(*resource_dir));
  }
#ifdef ORVEK_DEVELOPER_SOURCE_DIR
  // This path exists only when the build defines ORVEK_DEVELOPER_SOURCE_DIR.
  candidates.push_back(bundled_engine(ORVEK_DEVELOPER_SOURCE_DIR));
#endif
  return candidates;
}

std::optional<std::filesystem::path> engine_binary_candidate(const std::vector<std::filesystem::path>& candidates) {
  for (const std::filesystem::path& candidate : candidates) {
    std::error_code error;
    // The error_code overload turns an unreadable path into a miss rather than an exception, and
    // the search moves on to the next candidate.
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

}  // namespace orvek
