// Answers the page's requests from the asset table (GTK-free; the URI scheme handler in
// webview.cpp hands WebKit what this returns).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "shell/asset_table.hpp"

namespace orvek::shell {

struct AssetResponse {
  std::string path;          // the table path that was served
  std::string body;          // plain bytes
  std::string_view content_type;
  // Set on every HTML response, the fallback page included.
  std::optional<std::string> content_security_policy;
};

// Looks `request_path` up after dropping any query or fragment and decoding %XX escapes;
// "/" means "/index.html", and a path not in the table is answered with "/index.html".
// Fails only when the table cannot produce the bytes.
Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path,
                                  std::string_view content_security_policy);

}  // namespace orvek::shell
