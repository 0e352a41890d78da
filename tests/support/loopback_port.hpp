// Loopback TCP ports for tests: a free one for a server a test starts that binds it itself,
// and one held as another program would hold it.
#pragma once

#include <cstdint>

#include "core/unique_fd.hpp"

namespace orvek::test {

// A port on 127.0.0.1 that was free a moment ago, chosen the way the program chooses its
// engine's: below the kernel's ephemeral range, where no fixture server's port-0 bind or
// outgoing connection can take it first. Throws std::runtime_error when no socket can be
// bound.
int free_loopback_port();

// A loopback port of the kernel's choosing, held while this lives: bound and never listened
// on (a connection to it is refused), or listened on without answering, as another program
// would. Throws std::runtime_error when none can be bound.
class HeldLoopbackPort {
 public:
  enum class Mode { refusing, listening };
  explicit HeldLoopbackPort(Mode mode);
  std::uint16_t port() const { return port_; }
  // Whether a connection has reached a listening port.
  bool was_reached() const;

 private:
  UniqueFd socket_;
  std::uint16_t port_ = 0;
};

}  // namespace orvek::test
