// Who holds the engine's loopback port. The launch picks a free port and the engine binds
// it a moment later; another local user who binds it in that gap would receive the key
// with the first health check. Before its first check the health wait therefore asks the
// kernel which socket would take a connection to 127.0.0.1:P and whether the child owns it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvek::models {

// The inode of the listening socket a connection to 127.0.0.1:`port` reaches, read from
// the texts of /proc/net/tcp and /proc/net/tcp6: one bound to 127.0.0.1 first, then to
// ::ffff:127.0.0.1, then to 0.0.0.0, then to ::, as the kernel prefers them. None when
// nothing listens there; lines that do not read as socket rows are skipped.
std::optional<std::uint64_t> loopback_listener_inode(std::string_view tcp, std::string_view tcp6,
                                                     std::uint16_t port);

// True when "socket:[inode]" is among the descriptors in /proc/<pid>/fd.
bool process_holds_socket(pid_t pid, std::uint64_t inode);

enum class PortHolder { nobody, child, other };

// Who listens on 127.0.0.1:`port` right now, judged from the live /proc files.
PortHolder loopback_port_holder(pid_t child, std::uint16_t port);

}  // namespace orvek::models
