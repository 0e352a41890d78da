/*
 * Parses and formats IPv4 and IPv6 addresses through inet_pton and inet_ntop, and decides which
 * addresses count as public. is_public_address dispatches on the variant. The IPv6 test first
 * unwraps each form that carries an IPv4 address and hands those four bytes to is_public_ipv4, so
 * an embedded private address is refused in either family. Only then does it reject the IPv6-only
 * special ranges.
 */
#include "web_search/ip_address.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>

namespace orvek::web_search {

namespace {

Ipv4Address ipv4_at(const Ipv6Address& address, std::size_t offset) {
  return {address[offset], address[offset + 1], address[offset + 2], address[offset + 3]};
}

bool starts_with_bytes(const Ipv6Address& address, std::initializer_list<std::uint8_t> prefix) {
  return std::equal(prefix.begin(), prefix.end(), address.begin());
}

bool is_public_ipv6(const Ipv6Address& a) {
  // IPv4-compatible and IPv4-mapped (:: and ::1 among them).
  if (std::all_of(a.begin(), a.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
      ((a[10] == 0 && a[11] == 0) || (a[10] == 0xFF && a[11] == 0xFF))) {
    return is_public_ipv4(ipv4_at(a, 12));
  }
  // IPv4-translated (::ffff:0:0:0/96), which a translator turns into its IPv4 address.
  if (starts_with_bytes(a, {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0})) return is_public_ipv4(ipv4_at(a, 12));
  // NAT64: the well-known prefix is translated to the IPv4 address in its last 32 bits,
  // and the local-use prefix to addresses of the local network's choosing.
  if (starts_with_bytes(a, {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0})) return is_public_ipv4(ipv4_at(a, 12));
  if (starts_with_bytes(a, {0x00, 0x64, 0xFF, 0x9B, 0x00, 0x01})) return false;
  if (a[0] == 0x20 && a[1] == 0x02) return is_public_ipv4(ipv4_at(a, 2));  // 6to4
  if (starts_with_bytes(a, {0x20, 0x01, 0x00, 0x00})) {                  // Teredo
    Ipv4Address client = ipv4_at(a, 12);
    for (auto& byte : client) byte = static_cast<std::uint8_t>(~byte);
    return is_public_ipv4(client);
  }
  if (a[0] == 0xFF) return false;                                         // multicast
  if ((a[0] & 0xFE) == 0xFC) return false;                                // unique local
  if (a[0] == 0xFE && (a[1] & 0x80) == 0x80) return false;                // link-local, site-local
  if (starts_with_bytes(a, {0x01, 0x00, 0, 0, 0, 0, 0, 0})) return false;  // discard-only
  if (starts_with_bytes(a, {0x20, 0x01, 0x0D, 0xB8})) return false;        // documentation
  return true;
}

}  // namespace

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  // inet_pton needs a NUL-terminated string, which a string_view does not guarantee.
  const std::string terminated(text);
  Ipv4Address v4{};
  if (inet_pton(AF_INET, terminated.c_str(), v4.data()) == 1) return v4;
  Ipv6Address v6{};
  if (inet_pton(AF_INET6, terminated.c_str(), v6.data()) == 1) return v6;
  return std::nullopt;
}

std::string format_ip_address(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) {
    inet_ntop(AF_INET, v4->data(), text, sizeof text);
  } else {
    inet_ntop(AF_INET6, std::get<Ipv6Address>(address).data(), text, sizeof text);
  }
  return text;
}

bool is_public_ipv4(const Ipv4Address& address) {
  const std::uint8_t a = address[0];
  const std::uint8_t b = address[1];
  const std::uint8_t c = address[2];
  switch (a) {
    case 0:
    case 10:
    case 127:
      return false;
    case 100:
      return !(b >= 64 && b <= 127);
    case 169:
      return b != 254;
    case 172:
      return !(b >= 16 && b <= 31);
    case 192:
      return !(b == 168 || (b == 0 && c == 0) || (b == 0 && c == 2) || (b == 88 && c == 99));
    case 198:
      return !(b == 18 || b == 19 || (b == 51 && c == 100));
    case 203:
      return !(b == 0 && c == 113);
    default:
      // Any first byte of 224 or more is not public; the other unlisted first bytes are.
      return a < 224;
  }
}

bool is_public_address(const IpAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) return is_public_ipv4(*v4);
  return is_public_ipv6(std::get<Ipv6Address>(address));
}

}  // namespace orvek::web_search
