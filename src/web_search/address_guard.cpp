/*
 * Decides whether a URL may be fetched. check_fetch_target refuses by scheme (http after https
 * too), credentials, local names, numeric host spellings and IP literals that are neither public
 * nor allowed, and returns the URL rebuilt with its normalised host. resolve_public_addresses then
 * takes a literal as it is or looks the host up, refusing the whole answer when any address fails
 * the same test.
 */
#include "web_search/address_guard.hpp"

#include <algorithm>
#include <charconv>

#include "web_search/host_lookup.hpp"

namespace orvek::web_search {

namespace {

// Empty hosts and any host containing '%' count as local.
bool is_local_name(std::string_view host) {
  return host.empty() || host.find('%') != std::string_view::npos || host == "localhost" ||
         host.ends_with(".localhost") || host.ends_with(".local") || host.ends_with(".internal");
}

bool passes(const IpAddress& address, std::span<const IpAddress> allowed) {
  return is_public_address(address) || std::ranges::find(allowed, address) != allowed.end();
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A host of digits only whose value fits 32 bits, as the IPv4 address it spells.
std::optional<Ipv4Address> decimal_ipv4(std::string_view host) {
  if (!all_digits(host)) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, failure] = std::from_chars(host.data(), host.data() + host.size(), value);
  if (failure != std::errc() || end != host.data() + host.size()) return std::nullopt;
  return Ipv4Address{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                     static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace

bool has_leading_zero_label(std::string_view host) {
  for (std::size_t start = 0; start <= host.size();) {
    const auto dot = host.find('.', start);
    const std::string_view label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.size() >= 2 && label.front() == '0' && all_digits(label)) return true;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

std::expected<FetchTarget, FetchRefusal> check_fetch_target(std::string_view text, bool previous_https,
                                                            std::span<const IpAddress> allowed) {
  const auto url = parse_web_url(text);
  if (!url) return std::unexpected(FetchRefusal::malformed);
  const bool https = url->scheme() == "https";
  if (url->scheme() == "http") {
    if (previous_https) return std::unexpected(FetchRefusal::downgrade);
  } else if (!https) {
    return std::unexpected(FetchRefusal::scheme);
  }
  // An empty user name without a password passes.
  if ((url->user() && !url->user()->empty()) || url->has_password()) {
    return std::unexpected(FetchRefusal::credentials);
  }
  if (url->host().empty()) return std::unexpected(FetchRefusal::malformed);

  std::string host = normalize_host(url->host());
  if (is_local_name(host)) return std::unexpected(FetchRefusal::local_name);
  // The transfer is given the normalised host, and curl may read that spelling anew (with
  // its trailing dot gone, a number it normalises), so what follows checks the host of
  // the URL the transfer will really use.
  auto transfer_url = url->with_host(host.find(':') != std::string::npos ? "[" + host + "]" : host);
  if (!transfer_url) return std::unexpected(FetchRefusal::malformed);
  host = normalize_host(transfer_url->host());
  if (is_local_name(host)) return std::unexpected(FetchRefusal::local_name);

  // A digits-only host is judged as the IPv4 address it spells; any other host with a zero-led
  // numeric label is refused outright.
  if (const auto spelled = decimal_ipv4(host)) {
    if (!passes(*spelled, allowed)) return std::unexpected(FetchRefusal::local_name);
  } else if (has_leading_zero_label(host)) {
    return std::unexpected(FetchRefusal::local_name);
  }

  const auto literal = parse_ip_address(host);
  // Any host still containing ':' must read as an IPv6 literal.
  if (host.find(':') != std::string::npos && (!literal || !std::holds_alternative<Ipv6Address>(*literal))) {
    return std::unexpected(FetchRefusal::malformed);
  }
  if (literal && !passes(*literal, allowed)) return std::unexpected(FetchRefusal::private_address);

  const auto port = transfer_url->port();
  if (!port) return std::unexpected(FetchRefusal::malformed);
  return FetchTarget{std::move(*transfer_url), std::move(host), *port, https, literal};
}

std::expected<std::vector<IpAddress>, FetchRefusal> resolve_public_addresses(const FetchTarget& target,
                                                                             const FetchEnv& env) {
  if (target.literal) return std::vector<IpAddress>{*target.literal};
  auto answer = lookup_host(env, target.host, target.port);
  if (!answer) return std::unexpected(FetchRefusal::dns_failed);
  // One answer that is neither public nor allowed refuses the target, with no fallback to the
  // others.
  if (!std::ranges::all_of(*answer, [&](const IpAddress& address) { return passes(address, env.allowed); })) {
    return std::unexpected(FetchRefusal::private_address);
  }
  return std::move(*answer);
}

}  // namespace orvek::web_search
