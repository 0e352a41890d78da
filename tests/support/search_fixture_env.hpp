// FetchEnv values for tests: host names answered from a fixed table (never by the system's
// DNS), 127.0.0.1 passing the guard so loopback fixtures can be reached, and the CA of a TLS
// fixture when one is given.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "web_search/fetch_env.hpp"
#include "web_search/ip_address.hpp"

namespace orvek::web_search {

inline IpAddress ip(const std::string& text) { return *parse_ip_address(text); }

inline FetchEnv fixture_env(const std::map<std::string, std::vector<std::string>>& names, std::string ca_file = {}) {
  auto table = std::make_shared<std::map<std::string, std::vector<IpAddress>>>();
  for (const auto& [name, addresses] : names) {
    for (const auto& address : addresses) (*table)[name].push_back(ip(address));
  }
  FetchEnv env;
  env.resolver = [table](const std::string& host, std::uint16_t) -> std::optional<std::vector<IpAddress>> {
    const auto found = table->find(host);
    if (found == table->end()) return std::nullopt;
    return found->second;
  };
  env.allowed = {ip("127.0.0.1")};
  env.ca_file = std::move(ca_file);
  return env;
}

}  // namespace orvek::web_search
