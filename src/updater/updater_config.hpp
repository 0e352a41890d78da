// What the updater works from: the update servers, the signing key and the transfer limits.
// The endpoints and the key come from the application's "updater" settings; the limits are
// fixed here and only tests shorten them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_client.hpp"

namespace orvek::updater {

inline constexpr std::string_view kLogTarget = "orvekchat_lib::updater";

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // manifest addresses, tried in order
  std::string pubkey;                  // Base64 of the minisign key file; empty: installing is refused
  std::string ca_file;                 // trust only this CA file instead of the system's roots (tests)
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds check_timeout{std::chrono::seconds(30)};  // the whole manifest request
  net::LowSpeedLimit download_low_speed{.bytes_per_second = 1024, .period = std::chrono::seconds(60)};
  long max_redirects = 5;
  std::size_t manifest_limit = 1 << 20;
  std::uint64_t package_limit = std::uint64_t{512} << 20;
};

// From the settings object: `endpoints` (a list of texts), `pubkey` (text) and `caFile`
// (text, only in the settings of the test build). Missing or ill-typed values are empty.
UpdaterConfig updater_config_from_settings(const nlohmann::ordered_json& settings);

}  // namespace orvek::updater
