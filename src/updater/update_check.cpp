/*
 * Each endpoint is fetched with https required, the config's timeouts, CA file and redirect limit,
 * and a body cap one byte past the manifest limit. The first endpoint whose manifest reads decides
 * the result. Later endpoints are not asked, even when that manifest offers no newer version.
 */
#include "updater/update_check.hpp"

#include <fmt/format.h>

#include "core/logging.hpp"

namespace orvek::updater {
namespace {

std::expected<Manifest, std::string> fetch_manifest(const net::HttpClient& client, const UpdaterConfig& config,
                                                    const std::string& endpoint, std::stop_token stop) {
  net::HttpRequest request;
  request.url = endpoint;
  request.https_only = true;
  request.max_redirects = config.max_redirects;
  request.connect_timeout = config.connect_timeout;
  request.timeout = config.check_timeout;
  request.ca_file = config.ca_file;
  request.body_cap = config.manifest_limit + 1;  // one byte more tells an oversized body apart
  auto response = client.send(request, stop);
  if (!response) return std::unexpected(error_display(response.error()));
  if (response->head.status != 200) {
    return std::unexpected(fmt::format("the update server answered status {}", response->head.status));
  }
  // A body of exactly manifest_limit bytes passes; one reaching the cap is refused.
  if (response->body.size() > config.manifest_limit) {
    return std::unexpected(fmt::format("the update manifest is larger than {} bytes", config.manifest_limit));
  }
  return read_manifest(response->body);
}

}  // namespace

std::expected<std::optional<Manifest>, std::string> check_for_update(const net::HttpClient& client,
                                                                     const UpdaterConfig& config,
                                                                     const SemVer& current, std::stop_token stop) {
  // Returned as it is when the list of endpoints is empty.
  std::string failure = "no update endpoint is configured";
  for (const auto& endpoint : config.endpoints) {
    auto manifest = fetch_manifest(client, config, endpoint, stop);
    if (!manifest) {
      logger(kLogTarget)->warn("update endpoint {} failed: {}", endpoint, manifest.error());
      failure = std::move(manifest.error());
      continue;
    }
    // Equal or lower precedence means no update, e.g. a manifest for 1.2.0-rc.1 while 1.2.0 runs.
    if (compare_precedence(manifest->parsed_version, current) <= 0) return std::nullopt;
    return std::optional<Manifest>(std::move(*manifest));
  }
  return std::unexpected(failure);
}

}  // namespace orvek::updater
