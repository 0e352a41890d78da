// Where the current catalogue comes from: the address in the setting `catalogUrl` when
// one is set (the fetched text is cached in catalog.json), else the cached copy when it is
// at least as new as the built-in one, else the built-in copy. Never fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "models/catalog/catalog.hpp"
#include "net/http_client.hpp"

namespace orvek::models {

inline constexpr std::chrono::seconds kCatalogFetchTimeout{8};
// A fetched catalogue longer than this is a fetch failure (the built-in one is under 7 KB).
inline constexpr std::uint64_t kCatalogMaxBytes = 16u << 20;
inline constexpr std::string_view kCatalogLogTarget = "orvekchat_lib::models::catalog";

// A blank address sends no request. A failed fetch logs the warning
// "catalog fetch failed: {}"; a fetched text that is no catalogue is dropped silently.
// A body longer than kCatalogMaxBytes is a fetch failure. Only a valid fetched text is
// written to the cache, byte for byte, through a temporary file renamed over it.
Catalog load_catalog(const net::HttpClient& client, std::string_view address,
                     const std::filesystem::path& cache_file);

// The cached copy when it is valid and its version is at least the built-in one's,
// otherwise the built-in copy.
Catalog cached_or_builtin_catalog(const std::filesystem::path& cache_file);

}  // namespace orvek::models
