#include "models/catalog/loader.hpp"

#include <memory>
#include <optional>
#include <string>

#include <spdlog/spdlog.h>

#include "core/file_ops.hpp"
#include "core/read_whole_file.hpp"
#include "core/text.hpp"

namespace orvek::models {

namespace {

std::shared_ptr<spdlog::logger> catalog_logger() {
  const std::string target(kCatalogLogTarget);
  if (auto named = spdlog::get(target)) return named;
  return spdlog::default_logger()->clone(target);
}

// The client's own text for a failure, without the error kind's prefix.
std::string failure_text(const CommandError& error) {
  if (const auto* http = error.get<HttpError>()) return http->message;
  return error_display(error);
}

// The fetched body when the address answered with a success status.
Result<std::string> fetch_catalog_text(const net::HttpClient& client, std::string_view address) {
  net::HttpRequest request;
  request.url = std::string(address);
  request.timeout = kCatalogFetchTimeout;
  request.max_body_bytes = kCatalogMaxBytes;
  auto response = client.send(request);
  if (!response) return std::unexpected(std::move(response.error()));
  if (auto status = net::require_success(response->head); !status) return std::unexpected(std::move(status.error()));
  return std::move(response->body);
}

// Through a temporary file and a rename: a link at the cache's name is replaced, never
// written through, and a reader never sees half a catalogue. A failed write is ignored.
void write_cache(const std::filesystem::path& path, std::string_view text) {
  static_cast<void>(replace_file(path, text));
}

}  // namespace

Catalog cached_or_builtin_catalog(const std::filesystem::path& cache_file) {
  auto text = read_whole_file(cache_file);
  if (!text) return load_builtin_catalog();
  auto cached = parse_catalog(*text);
  if (!cached) return load_builtin_catalog();
  Catalog builtin = load_builtin_catalog();
  return cached->version >= builtin.version ? std::move(*cached) : std::move(builtin);
}

Catalog load_catalog(const net::HttpClient& client, std::string_view address,
                     const std::filesystem::path& cache_file) {
  if (!trim_unicode_whitespace(address).empty()) {
    auto text = fetch_catalog_text(client, address);
    if (!text) {
      catalog_logger()->warn("catalog fetch failed: {}", failure_text(text.error()));
    } else if (auto fetched = parse_catalog(*text)) {
      write_cache(cache_file, *text);
      return std::move(*fetched);
    }
  }
  return cached_or_builtin_catalog(cache_file);
}

}  // namespace orvek::models
