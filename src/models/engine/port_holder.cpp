#include "models/engine/port_holder.hpp"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/read_whole_file.hpp"
#include "core/text.hpp"

namespace orvek::models {

namespace {

constexpr std::string_view kListenState = "0A";

// The kernel prints each 32-bit word of an address as the hexadecimal value of its bytes
// in memory (network order) read as a host integer.
std::string word_hex(std::uint32_t host_order) { return fmt::format("{:08x}", htonl(host_order)); }

// The listening addresses in the kernel's order of preference, as /proc spells them.
std::array<std::string, 4> preferred_addresses() {
  const std::string zero = word_hex(0);
  return {word_hex(INADDR_LOOPBACK),                                         // 127.0.0.1
          zero + zero + word_hex(0x0000FFFF) + word_hex(INADDR_LOOPBACK),  // ::ffff:127.0.0.1
          zero,                                                              // 0.0.0.0
          zero + zero + zero + zero};                                        // ::
}

// The next white-space separated field of `line`, or empty at its end.
std::string_view next_field(std::string_view& line) {
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const std::size_t end = line.find_first_of(" \t");
  std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

template <typename Number>
std::optional<Number> parse_number(std::string_view text, int base) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Scans the rows of one table, keeping in `best` the inode of the most preferred listener.
void scan_table(std::string_view table, std::uint16_t port, const std::array<std::string, 4>& addresses,
                std::optional<std::size_t>& best_rank, std::optional<std::uint64_t>& best) {
  while (!table.empty()) {
    const std::size_t feed = table.find('\n');
    std::string_view line = table.substr(0, feed);
    table.remove_prefix(feed == std::string_view::npos ? table.size() : feed + 1);

    std::array<std::string_view, 10> fields;  // sl, local, remote, st, queues, timer, retransmits, uid, timeout, inode
    for (auto& field : fields) field = next_field(line);
    const std::string_view local = fields[1];
    const std::size_t colon = local.find(':');
    if (colon == std::string_view::npos || fields[3] != kListenState) continue;
    if (parse_number<std::uint16_t>(local.substr(colon + 1), 16) != port) continue;
    const auto inode = parse_number<std::uint64_t>(fields[9], 10);
    if (!inode) continue;
    const std::string address = ascii_lowercase(local.substr(0, colon));
    for (std::size_t rank = 0; rank < addresses.size(); ++rank) {
      if (address == addresses[rank] && (!best_rank || rank < *best_rank)) {
        best_rank = rank;
        best = inode;
      }
    }
  }
}

}  // namespace

std::optional<std::uint64_t> loopback_listener_inode(std::string_view tcp, std::string_view tcp6,
                                                     std::uint16_t port) {
  const auto addresses = preferred_addresses();
  std::optional<std::size_t> rank;
  std::optional<std::uint64_t> inode;
  scan_table(tcp, port, addresses, rank, inode);
  scan_table(tcp6, port, addresses, rank, inode);
  return inode;
}

bool process_holds_socket(pid_t pid, std::uint64_t inode) {
  const std::string wanted = fmt::format("socket:[{}]", inode);
  std::error_code failure;
  std::filesystem::directory_iterator entries(fmt::format("/proc/{}/fd", pid), failure);
  for (std::filesystem::directory_iterator end; !failure && entries != end; entries.increment(failure)) {
    std::error_code unreadable;  // a descriptor closed meanwhile
    if (std::filesystem::read_symlink(entries->path(), unreadable).native() == wanted) return true;
  }
  return false;
}

PortHolder loopback_port_holder(pid_t child, std::uint16_t port) {
  const auto inode = loopback_listener_inode(read_whole_file("/proc/net/tcp").value_or(""),
                                             read_whole_file("/proc/net/tcp6").value_or(""), port);
  if (!inode) return PortHolder::nobody;
  return process_holds_socket(child, *inode) ? PortHolder::child : PortHolder::other;
}

}  // namespace orvek::models
