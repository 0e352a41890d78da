#include "support/loopback_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "core/error.hpp"
#include "core/loopback_port.hpp"

namespace orvek::test {

int free_loopback_port() {
  auto port = choose_loopback_port();
  if (!port) throw std::runtime_error("cannot bind a loopback port: " + error_display(port.error()));
  return *port;
}

HeldLoopbackPort::HeldLoopbackPort(Mode mode)
    : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!socket_.valid() || ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      (mode == Mode::listening && ::listen(socket_.get(), 4) != 0) ||
      ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot hold a loopback port");
  }
  port_ = ntohs(address.sin_port);
}

// The socket is nonblocking, so accept4 returns at once: a pending connection or any error other
// than EAGAIN counts as reached, and an empty queue does not.
bool HeldLoopbackPort::was_reached() const {
  const UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return connection.valid() || errno != EAGAIN;
}

}  // namespace orvek::test
