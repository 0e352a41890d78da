/*
 * Reads the compiled-in asset table. find binary-searches the path-sorted entries, read inflates
 * one entry's Brotli block out of the shared blob, and content_type_for picks a MIME type from the
 * extension.
 */
#include "shell/asset_table.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>
#include <fmt/format.h>

namespace orvek::shell {

const AssetEntry* AssetTable::find(std::string_view path) const {
  // lower_bound relies on the entries being sorted by path; the exact comparison after it turns a
  // merely neighbouring path into nullptr.
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                                   [](const AssetEntry& entry, std::string_view key) { return entry.path < key; });
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> AssetTable::read(const AssetEntry& entry) const {
  // Testing the offset first lets the size be compared with the remaining blob length, so offset
  // plus size is never formed and cannot overflow.
  if (entry.offset > blob_.size() || entry.compressed_size > blob_.size() - entry.offset) {
    return std::unexpected(shell_error(fmt::format("asset {} lies outside the asset blob", entry.path)));
  }
  // The output buffer holds exactly plain_size bytes; a block that inflates to any other length
  // fails the check below.
  std::string plain(entry.plain_size, '\0');
  std::size_t decoded = plain.size();
  const auto status = BrotliDecoderDecompress(entry.compressed_size, blob_.data() + entry.offset, &decoded,
                                              reinterpret_cast<std::uint8_t*>(plain.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.plain_size) {
    return std::unexpected(shell_error(fmt::format("asset {} does not decompress to its size", entry.path)));
  }
  return plain;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes = {{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"},
  }};
  // Only the last path segment is searched for a dot, so "/v1.2/readme" has no extension and gets
  // application/octet-stream, while "/LOGO.PNG" lowers to "png" and gets image/png.
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  for (const auto& [known, type] : kTypes) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

}  // namespace orvek::shell
