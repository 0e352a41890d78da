/*
 * Resolves host names. system_resolve wraps getaddrinfo and copies the raw IPv4 and IPv6 address
 * bytes out of its answer. lookup_host runs the env's resolver on a detached thread, while the
 * caller waits on a PendingLookup they share through a shared_ptr. Because the thread holds its
 * own share, it can still write its answer after the caller has timed out and returned.
 */
#include "web_search/host_lookup.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvek::web_search {

namespace {

// Shared by the waiting caller and the lookup thread, which may outlive the wait.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable done;
  // Set under the mutex together with the answer, so a waiter that sees it true also sees the
  // answer.
  bool finished = false;
  std::optional<std::vector<IpAddress>> answer;
};

}  // namespace

std::optional<std::vector<IpAddress>> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The port goes in as a decimal service string; any nonzero return is a failure.
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return std::nullopt;
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
  std::vector<IpAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      Ipv4Address v4{};
      // Only the address bytes are copied (4 or 16). Entries of any other family are skipped,
      // which can leave the list empty.
      std::memcpy(v4.data(), &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, v4.size());
      addresses.emplace_back(v4);
    } else if (entry->ai_family == AF_INET6) {
      Ipv6Address v6{};
      std::memcpy(v6.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr, v6.size());
      addresses.emplace_back(v6);
    }
  }
  return addresses;
}

std::optional<std::vector<IpAddress>> lookup_host(const FetchEnv& env, const std::string& host, std::uint16_t port) {
  // With no resolver set, no thread is started.
  if (!env.resolver) return std::nullopt;
  auto pending = std::make_shared<PendingLookup>();
  try {
    // The lambda captures its own copies of the resolver, host and port, so it reads nothing from
    // the caller's frame.
    std::thread([pending, resolver = env.resolver, host, port] {
      auto answer = resolver(host, port);
      std::lock_guard hold(pending->mutex);
      pending->answer = std::move(answer);
      pending->finished = true;
      pending->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock hold(pending->mutex);
  // The predicate is rechecked after spurious wakeups, and false comes back only if no answer
  // arrived within the time-out.
  if (!pending->done.wait_for(hold, env.lookup_timeout, [&] { return pending->finished; })) return std::nullopt;
  // An empty list counts as failure, so callers never get an empty vector.
  if (!pending->answer || pending->answer->empty()) return std::nullopt;
  return std::move(pending->answer);
}

}  // namespace orvek::web_search
