// A loopback TCP port for a server that binds it itself a moment later (the engine). Any
// program that binds port 0 or connects out gets its port from the kernel's ephemeral
// range, so a port chosen below that range cannot be handed to one of them in the gap.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace orvek {

struct PortRange {
  std::uint16_t first = 0;
  std::uint16_t last = 0;  // inclusive
};

// The range as /proc/sys/net/ipv4/ip_local_port_range writes it ("32768\t60999\n"); none
// when the text is not two ordered port numbers.
std::optional<PortRange> parse_port_range(std::string_view text);

// The ports worth drawing from: above the ten thousand where most services are configured
// to listen, and below the ephemeral range. None when nothing lies between.
std::optional<PortRange> ports_below_ephemeral(PortRange ephemeral);

// A port on 127.0.0.1 that was free a moment ago: a random one of `ports_below_ephemeral`
// that binds, else (the range unreadable, or no candidate free) one the kernel assigns.
// The error carries the system's text.
Result<std::uint16_t> choose_loopback_port();

}  // namespace orvek
