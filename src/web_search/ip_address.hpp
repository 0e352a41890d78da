// IP addresses as web search checks them, and the test of which ones may be fetched.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvek::web_search {

using Ipv4Address = std::array<std::uint8_t, 4>;
using Ipv6Address = std::array<std::uint8_t, 16>;
using IpAddress = std::variant<Ipv4Address, Ipv6Address>;

// Dotted-decimal IPv4 (four decimal parts, no leading zeros) or IPv6 text without brackets.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// Dotted decimal, or the shortest IPv6 text (no brackets).
std::string format_ip_address(const IpAddress& address);

// False for this network, private, shared, loopback, link-local, special, documentation,
// benchmarking and 6to4-relay ranges and for everything from 224.0.0.0 up.
bool is_public_ipv4(const Ipv4Address& address);

// IPv4 by is_public_ipv4. IPv6 forms that carry an IPv4 address (compatible, mapped,
// translated, NAT64, 6to4, Teredo) by that address; local-use NAT64, multicast, unique-local, link-local,
// site-local, discard-only and documentation ranges are not public.
bool is_public_address(const IpAddress& address);

}  // namespace orvek::web_search
