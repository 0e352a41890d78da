// Build-time packing of the page directory into an asset table (used by tools/asset_pack).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace orvek::shell {

struct PackedEntry {
  std::string path;  // "/" + the relative path with "/" separators
  std::size_t offset = 0;
  std::size_t compressed_size = 0;
  std::size_t plain_size = 0;
};

struct PackedAssets {
  std::vector<PackedEntry> entries;  // sorted by path
  std::string blob;                  // the compressed blocks, each identical content once
};

// Every regular file below `directory` (symbolic links are refused), compressed with
// Brotli at `quality`. Fails when the directory has no "index.html" at its top, since the
// shell answers unknown paths with it.
Result<PackedAssets> pack_directory(const std::filesystem::path& directory, int quality = 11);

}  // namespace orvek::shell
