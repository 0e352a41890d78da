// A free TCP port on the loopback address, for a server a test starts.
#pragma once

namespace orvek::test {

// A port on 127.0.0.1 that was free a moment ago. Throws std::runtime_error when no
// socket can be bound.
int free_loopback_port();

}  // namespace orvek::test
