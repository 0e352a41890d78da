/*
 * Maps a page request path onto an asset table entry and returns its decompressed bytes with a
 * content type. It falls back to the index page for any path that is malformed or not in the
 * table.
 */
#include "shell/asset_server.hpp"

#include <fmt/format.h>

namespace orvek::shell {
namespace {

constexpr std::string_view kIndexPath = "/index.html";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Nothing when an escape is malformed; such a path cannot be in the table.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' needs two more characters: "%4" at the end makes i + 2 equal the size and is rejected,
    // while each valid pair such as "%20" becomes one byte and is skipped over.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path,
                                  std::string_view content_security_policy) {
  // Query and fragment are cut before decoding, so "/app.js?v=2" looks up "/app.js", while an
  // escaped "%3F" stays part of the path.
  const auto cut = request_path.find_first_of("?#");
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);

  const AssetEntry* entry = nullptr;
  if (auto decoded = percent_decode(request_path)) {
    entry = table.find(decoded->empty() || *decoded == "/" ? kIndexPath : std::string_view(*decoded));
  }
  if (entry == nullptr) entry = table.find(kIndexPath);
  if (entry == nullptr) return std::unexpected(shell_error("the asset table has no index.html"));

  auto body = table.read(*entry);
  if (!body) return std::unexpected(body.error());
  AssetResponse response;
  response.path = std::string(entry->path);
  response.body = std::move(*body);
  response.content_type = content_type_for(entry->path);
  // This compares against the type just chosen, so only .html and .htm paths, the fallback
  // included, get the policy.
  if (response.content_type == "text/html") response.content_security_policy = std::string(content_security_policy);
  return response;
}

}  // namespace orvek::shell
