/*
 * Picks a loopback TCP port by binding test sockets. It reads the kernel's ephemeral range from
 * /proc, draws random ports from 10000 up to just below that range, and keeps the first that
 * binds, else falls back to a port the kernel assigns. Each test socket is closed before the port
 * is returned, so the caller gets a port that was free at that moment. Parsing and range
 * arithmetic are separate functions that can be used on their own.
 */
#include "core/loopback_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <random>

#include "core/read_whole_file.hpp"
#include "core/unique_fd.hpp"

namespace orvek {

namespace {

// Lower bound of the drawn ports; ports_below_ephemeral yields nothing unless the ephemeral range
// starts above it.
constexpr std::uint16_t kLowestChosenPort = 10000;
// Number of random draws before falling back to port 0; draws may repeat a port.
constexpr int kCandidates = 32;

// Reads one unsigned 16-bit number after leading blanks and advances `text` past it, so two calls
// read the two fields in order. A value above 65535 makes from_chars report out of range, giving
// none.
std::optional<std::uint16_t> next_number(std::string_view& text) {
  const std::size_t start = text.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return std::nullopt;
  text.remove_prefix(start);
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// Binds 127.0.0.1:`port` (0: any free one) and answers the port bound; the socket closes
// on return.
Result<std::uint16_t> bind_loopback(std::uint16_t port) {
  UniqueFd socket_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket_fd.valid()) return Unexpected(io_error_from_errno(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // getsockname reads back the port actually bound, which differs from the request only when 0 let
  // the kernel choose.
  if (bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return Unexpected(io_error_from_errno(errno));
  }
  return ntohs(address.sin_port);
}

}  // namespace

std::optional<PortRange> parse_port_range(std::string_view text) {
  const auto first = next_number(text);
  const auto last = next_number(text);
  // A first value of 0 is refused; "32768\t60999\n" gives {32768, 60999}, while "60999 32768"
  // gives none.
  if (!first || !last || *first == 0 || *first > *last) return std::nullopt;
  // Any trailing text other than blanks rejects the whole range.
  if (text.find_first_not_of(" \t\n") != std::string_view::npos) return std::nullopt;
  return PortRange{*first, *last};
}

std::optional<PortRange> ports_below_ephemeral(PortRange ephemeral) {
  if (ephemeral.first <= kLowestChosenPort) return std::nullopt;
  // For an ephemeral range of 32768 to 60999 this gives 10000 to 32767; a range starting at 10000
  // or lower leaves nothing.
  return PortRange{kLowestChosenPort, static_cast<std::uint16_t>(ephemeral.first - 1)};
}

Result<std::uint16_t> choose_loopback_port() {
  // An unreadable file becomes empty text, which parses to none and leads straight to port 0.
  const auto ephemeral = parse_port_range(read_whole_file("/proc/sys/net/ipv4/ip_local_port_range").value_or(""));
  if (const auto candidates = ephemeral ? ports_below_ephemeral(*ephemeral) : std::nullopt) {
    std::random_device source;
    std::uniform_int_distribution<std::uint16_t> pick(candidates->first, candidates->last);
    for (int tried = 0; tried < kCandidates; ++tried) {
      // A failed bind moves on to the next draw; its error is dropped.
      if (auto bound = bind_loopback(pick(source))) return bound;
    }
  }
  // Also reached when every draw failed; only this call's error can reach the caller.
  return bind_loopback(0);
}

}  // namespace orvek
