/*
 * Walks a page directory at build time, Brotli-compresses each distinct file content once into a
 * single blob, and records for each file its table path, block offset, compressed size and plain
 * size. Files are read in sorted path order, and the entries come out sorted by path through a
 * std::map, which is the order AssetTable::find's binary search needs.
 */
#include "shell/asset_pack.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include <brotli/encode.h>
#include <fmt/format.h>

namespace orvek::shell {
namespace {

Result<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(io_error(std::make_error_code(std::errc::io_error), "reading " + file.string()));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(io_error(std::make_error_code(std::errc::io_error), "reading " + file.string()));
  return bytes;
}

Result<std::string> compress(const std::string& plain, int quality) {
  // The buffer is sized to Brotli's worst-case bound for the input, then shrunk to the length the
  // encoder writes back through `size`.
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  if (out.empty() || !BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                            reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                            reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::unexpected(shell_error("brotli compression failed"));
  }
  out.resize(size);
  return out;
}

}  // namespace

Result<PackedAssets> pack_directory(const std::filesystem::path& directory, int quality) {
  std::error_code error;
  std::vector<std::filesystem::path> files;
  std::filesystem::recursive_directory_iterator it(directory, error), end;
  if (error) return std::unexpected(io_error(error, "listing " + directory.string()));
  for (; it != end; it.increment(error)) {
    if (error) return std::unexpected(io_error(error, "listing " + directory.string()));
    // Any symbolic link fails the whole pack rather than being packed or skipped; directories and
    // other non-regular entries are simply passed over by the check below.
    if (it->is_symlink(error)) {
      return std::unexpected(shell_error(fmt::format("refusing symbolic link {} in the page directory", it->path().string())));
    }
    if (it->is_regular_file(error)) files.push_back(it->path());
  }

  std::sort(files.begin(), files.end());  // the same directory packs to the same bytes

  PackedAssets packed;
  std::map<std::string, PackedEntry> by_path;
  std::map<std::string, std::pair<std::size_t, std::size_t>> block_of_content;  // plain -> offset, size
  for (const auto& file : files) {
    auto plain = read_file(file);
    if (!plain) return std::unexpected(plain.error());
    PackedEntry entry;
    entry.path = "/" + file.lexically_relative(directory).generic_string();
    entry.plain_size = plain->size();
    // Keyed by the full plain content, so a second file with identical bytes reuses the first
    // block's offset and size: two identical 10-byte files add one block to the blob, not two.
    auto known = block_of_content.find(*plain);
    if (known == block_of_content.end()) {
      auto block = compress(*plain, quality);
      if (!block) return std::unexpected(block.error());
      // A new block's offset is the blob's length just before the block is appended.
      known = block_of_content.emplace(std::move(*plain), std::pair{packed.blob.size(), block->size()}).first;
      packed.blob += *block;
    }
    entry.offset = known->second.first;
    entry.compressed_size = known->second.second;
    by_path.emplace(entry.path, std::move(entry));
  }
  if (!by_path.contains("/index.html")) {
    return std::unexpected(shell_error(fmt::format("page directory {} has no index.html", directory.string())));
  }
  for (auto& [_, entry] : by_path) packed.entries.push_back(std::move(entry));
  return packed;
}

}  // namespace orvek::shell
