// Fuzz target for the URL parser and the address guard.
//
// The input is a URL text. Whatever it is, the guard answers without crashing, and a URL it
// passes must hold up under checks written here independently of it:
// - the URL handed to the transfer, parsed again, has exactly the host that was checked;
// - its scheme is http or https and it carries no credentials;
// - an IP-literal host, and every address the host's numeric spelling stands for, is not
//   loopback, private, link-local, unspecified, multicast or unique-local (also when
//   wrapped in an IPv4-mapped, IPv4-compatible or NAT64 IPv6 address).
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web_search/address_guard.hpp"

namespace {

using namespace orvek::web_search;

void require(bool holds) {
  if (!holds) std::abort();
}

bool forbidden_ipv4(const std::uint8_t* a) {
  return a[0] == 0 || a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) ||
         (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) || a[0] >= 224;
}

bool forbidden(const IpAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) return forbidden_ipv4(v4->data());
  const auto& a = std::get<Ipv6Address>(address);
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static constexpr std::uint8_t kCompatible[12] = {};
  static constexpr std::uint8_t kNat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(a.data(), kMapped, 12) == 0 || std::memcmp(a.data(), kCompatible, 12) == 0 ||
      std::memcmp(a.data(), kNat64, 12) == 0) {
    return forbidden_ipv4(a.data() + 12);
  }
  return a[0] == 0xFF || (a[0] & 0xFE) == 0xFC || (a[0] == 0xFE && (a[1] & 0xC0) == 0x80);
}

// What the system would take the host for without asking DNS (inet_aton's forms included).
std::optional<std::vector<IpAddress>> numeric_answer(const std::string& host, std::uint16_t) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  std::vector<IpAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      Ipv4Address v4{};
      std::memcpy(v4.data(), &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, 4);
      addresses.emplace_back(v4);
    } else if (entry->ai_family == AF_INET6) {
      Ipv6Address v6{};
      std::memcpy(v6.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr, 16);
      addresses.emplace_back(v6);
    }
  }
  freeaddrinfo(found);
  return addresses;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool previous_https : {false, true}) {
    const auto target = check_fetch_target(text, previous_https);
    if (!target) continue;
    require(target->url.scheme() == (target->https ? "https" : "http"));
    require(!previous_https || target->https);
    require(!target->url.user() && !target->url.has_password());

    const auto again = parse_web_url(target->url.serialized());
    require(again.has_value());
    require(normalize_host(again->host()) == target->host);
    require(again->port() == target->port);

    if (target->literal) {
      require(!forbidden(*target->literal));
      continue;
    }
    if (previous_https) continue;  // the same host as the first round
    FetchEnv env;
    env.resolver = numeric_answer;
    const auto addresses = resolve_public_addresses(*target, env);
    if (addresses) {
      for (const auto& address : *addresses) require(!forbidden(address));
    }
  }
  return 0;
}
