// The address guard: every URL web search fetches passes it before a connection is made,
// and again after each redirect. It refuses what could reach the user's own machine or
// network: other schemes, credentials, local names, numeric spellings of non-public IPv4
// addresses, non-public IP literals, host names whose answer holds any non-public address,
// and a redirect from HTTPS down to HTTP.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "web_search/fetch_env.hpp"
#include "web_search/fetch_refusal.hpp"
#include "web_search/ip_address.hpp"
#include "web_search/web_url.hpp"

namespace orvek::web_search {

// A URL that passed the checks.
struct FetchTarget {
  WebUrl url;          // as parsed, its host replaced by `host`: what the transfer is given
  std::string host;    // normalised: no brackets, no trailing dots, ASCII lower case
  std::uint16_t port = 0;
  bool https = false;
  std::optional<IpAddress> literal;  // when the host is an IP address
};

// `previous_https`: false for the first request of a fetch; after a redirect, whether the
// URL that answered with it was https. `allowed` addresses pass as if public.
std::expected<FetchTarget, FetchRefusal> check_fetch_target(std::string_view url, bool previous_https,
                                                            std::span<const IpAddress> allowed = {});

// The addresses to connect to, in the order of the answer (a literal host is its own
// answer): "dns-failed" without one in time, "private-address" when any is not public
// (nor allowed by the env).
std::expected<std::vector<IpAddress>, FetchRefusal> resolve_public_addresses(const FetchTarget& target,
                                                                             const FetchEnv& env);

// Whether some dot-separated label has two or more ASCII digits only and begins with "0".
bool has_leading_zero_label(std::string_view host);

}  // namespace orvek::web_search
