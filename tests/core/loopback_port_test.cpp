/*
 * Tests how a loopback port is picked. parse_port_range reads the kernel's two-number ephemeral
 * range. ports_below_ephemeral gives the span from 10000 to just below that range.
 * choose_loopback_port picks from this span when it exists.
 */
#include "core/loopback_port.hpp"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "core/read_whole_file.hpp"

namespace orvek {
namespace {

TEST(LoopbackPort, TheEphemeralRangeReadsAsTheKernelWritesIt) {
  struct Case {
    std::string_view text;
    std::optional<std::pair<int, int>> range;
  };
  // Parsing succeeds only for exactly two whitespace-separated valid ports above zero, with the
  // first not above the last. An equal pair is a one-port range.
  const Case cases[] = {
      {"32768\t60999\n", std::pair{32768, 60999}},
      {"  1024  65535", std::pair{1024, 65535}},
      {"40000 40000\n", std::pair{40000, 40000}},
      {"60999\t32768\n", std::nullopt},  // reversed
      {"0\t60999\n", std::nullopt},
      {"32768\n", std::nullopt},
      {"32768\t70000\n", std::nullopt},  // not a port
      {"32768\t60999\t1\n", std::nullopt},
      {"-1\t60999\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, range] : cases) {
    const auto parsed = parse_port_range(text);
    ASSERT_EQ(parsed.has_value(), range.has_value()) << text;
    if (range) {
      EXPECT_EQ(parsed->first, range->first) << text;
      EXPECT_EQ(parsed->last, range->second) << text;
    }
  }
}

TEST(LoopbackPort, CandidatesLieBetweenTenThousandAndTheEphemeralRange) {
  const auto below = ports_below_ephemeral(PortRange{32768, 60999});
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(below->first, 10000);
  EXPECT_EQ(below->last, 32767);
  // A range starting at or below 10000 leaves nothing below it. One starting at 10001 leaves the
  // single port 10000.
  EXPECT_FALSE(ports_below_ephemeral(PortRange{1024, 65535}).has_value());
  EXPECT_FALSE(ports_below_ephemeral(PortRange{10000, 65535}).has_value());
  const auto one = ports_below_ephemeral(PortRange{10001, 65535});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->first, one->last);
}

TEST(LoopbackPort, TheChosenPortIsOutsideTheEphemeralRange) {
  const auto ephemeral = parse_port_range(read_whole_file("/proc/sys/net/ipv4/ip_local_port_range").value_or(""));
  ASSERT_TRUE(ephemeral.has_value());
  const auto candidates = ports_below_ephemeral(*ephemeral);
  for (int round = 0; round < 20; ++round) {
    const auto port = choose_loopback_port();
    ASSERT_TRUE(port.has_value()) << error_display(port.error());
    // When no span exists below the ephemeral range, the test only requires a nonzero port.
    if (candidates) {
      EXPECT_GE(*port, candidates->first);
      EXPECT_LE(*port, candidates->last);
    } else {
      EXPECT_NE(*port, 0);
    }
  }
}

}  // namespace
}  // namespace orvek
