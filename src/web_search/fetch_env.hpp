// What fetches of web search take from their surroundings: how host names are looked up and
// how long that may take, which addresses pass besides the public ones, and which CAs are
// trusted. The production values are compiled in; tests reach loopback fixtures through
// their own values.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "web_search/ip_address.hpp"

namespace orvek::web_search {

// Looks a host name up, blocking: the addresses in the order of the answer, none on failure.
using BlockingResolver =
    std::function<std::optional<std::vector<IpAddress>>(const std::string& host, std::uint16_t port)>;

struct FetchEnv {
  BlockingResolver resolver;
  std::chrono::milliseconds lookup_timeout{5000};
  std::vector<IpAddress> allowed{};  // passed as if public
  std::string ca_file{};           // empty: the system's roots
};

// The system resolver, 5 seconds, nothing allowed besides public addresses, system roots.
FetchEnv production_fetch_env();

}  // namespace orvek::web_search
