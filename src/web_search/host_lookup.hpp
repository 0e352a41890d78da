// Host-name lookups of web search. A lookup runs on a thread of its own, so a stalled
// resolver never holds a worker that other work waits for; its caller waits at most the
// lookup time-out, and an answer that comes later is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "web_search/fetch_env.hpp"

namespace orvek::web_search {

// getaddrinfo for stream sockets of any family, in the order of its answer; none on failure.
std::optional<std::vector<IpAddress>> system_resolve(const std::string& host, std::uint16_t port);

// The env's resolver under the env's time-out; none on failure, time-out or an empty answer.
std::optional<std::vector<IpAddress>> lookup_host(const FetchEnv& env, const std::string& host, std::uint16_t port);

}  // namespace orvek::web_search
