// The page's files, compiled into the executable: a table from absolute path ("/index.html")
// to one Brotli-compressed block. Identical files share a block. The table is produced at
// build time by tools/asset_pack and only read at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvek::shell {

struct AssetEntry {
  std::string_view path;        // absolute, "/" + the file's path in the page directory
  std::size_t offset;           // of its compressed block in the blob
  std::size_t compressed_size;
  std::size_t plain_size;
};

class AssetTable {
 public:
  // `entries` must be sorted by path (the packer writes them so).
  AssetTable(std::span<const AssetEntry> entries, std::span<const std::uint8_t> blob)
      : entries_(entries), blob_(blob) {}

  std::span<const AssetEntry> entries() const { return entries_; }
  std::span<const std::uint8_t> blob() const { return blob_; }

  // The entry stored under exactly this path, or nullptr.
  const AssetEntry* find(std::string_view path) const;

  // The file's plain bytes. Fails when the block is corrupt or does not inflate to the
  // recorded size.
  Result<std::string> read(const AssetEntry& entry) const;

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::uint8_t> blob_;
};

// The MIME type served for a path, by its extension (ASCII case ignored); module scripts
// are "text/javascript". Unknown kinds are "application/octet-stream".
std::string_view content_type_for(std::string_view path);

}  // namespace orvek::shell
