// Reading who listens on the engine's loopback port, from fixed /proc texts and from the
// live ones.
#include "models/engine/port_holder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/unique_fd.hpp"

namespace orvek::models {
namespace {

// Both table texts in every case start with this header, which the parser must pass over.
constexpr const char* kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One row of /proc/net/tcp or tcp6 with the fields that matter.
std::string row(const std::string& local, const std::string& state, const std::string& inode) {
  // local is address:port in the table's hexadecimal form, state fills the st column, and inode is
  // the tenth field; the other columns are fixed filler.
  return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000   1000        0 " +
         inode + " 1 0000000000000000 100 0 0 10 0\n";
}

const std::string kV6Any = "00000000000000000000000000000000";
const std::string kV6Loopback = "0000000000000000FFFF00000100007F";

TEST(LoopbackListener, TheSocketAConnectionTo127001WouldReach) {
  struct Case {
    const char* name;
    std::string tcp;
    std::string tcp6;
    std::optional<std::uint64_t> inode;
  };
  const Case cases[] = {
      {"nothing listens", "", "", std::nullopt},
      {"127.0.0.1", row("0100007F:1F90", "0A", "501"), "", 501},
      {"0.0.0.0", row("00000000:1F90", "0A", "502"), "", 502},
      {"::", "", row(kV6Any + ":1F90", "0A", "503"), 503},
      {"::ffff:127.0.0.1", "", row(kV6Loopback + ":1F90", "0A", "504"), 504},
      {"the exact address before the wildcard", row("00000000:1F90", "0A", "1") + row("0100007F:1F90", "0A", "2"),
       row(kV6Any + ":1F90", "0A", "3"), 2},
      {"the mapped address before the wildcards", row("00000000:1F90", "0A", "1"),
       row(kV6Any + ":1F90", "0A", "3") + row(kV6Loopback + ":1F90", "0A", "4"), 4},
      {"an established connection is no listener", row("0100007F:1F90", "01", "505"), "", std::nullopt},
      {"another port", row("0100007F:1F91", "0A", "506"), "", std::nullopt},
      {"another address", row("0200007F:1F90", "0A", "507"), "", std::nullopt},
      {"lower-case hexadecimal", row("0100007f:1f90", "0A", "508"), "", 508},
      {"broken rows are skipped", "garbage\n   1: 0100007F\n" + row("0100007F:1F90", "0A", "x") +
                                      row("0100007F:1F90", "0A", "509"), "", 509},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loopback_listener_inode(kTcpHeader + c.tcp, kTcpHeader + c.tcp6, 0x1F90), c.inode) << c.name;
  }
}

TEST(LoopbackListener, TheLiveTablesTellTheHolderFromAnotherProcess) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
  // back.
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t port = ntohs(address.sin_port);
  // A bound socket that is not listening has no row with the listening state, so nobody holds the
  // port.
  EXPECT_EQ(loopback_port_holder(::getpid(), port), PortHolder::nobody) << "bound but not listening";

  ASSERT_EQ(::listen(listener.get(), 1), 0);
  struct stat info{};
  ASSERT_EQ(::fstat(listener.get(), &info), 0);
  EXPECT_TRUE(process_holds_socket(::getpid(), info.st_ino));
  // This process holds the listening socket's inode, so it counts as the child holder; its parent
  // does not hold it and counts as other.
  EXPECT_EQ(loopback_port_holder(::getpid(), port), PortHolder::child);
  EXPECT_EQ(loopback_port_holder(::getppid(), port), PortHolder::other);
}

}  // namespace
}  // namespace orvek::models
