/*
 * Tests the guard every URL passes before a fetch. check_fetch_target parses and normalises the
 * URL and either passes it or names one refusal: scheme, credentials, local name, non-public
 * address, malformed input, or an http step after https. resolve_public_addresses then turns a
 * passed target into the addresses to connect to, refusing when any answer is private or the
 * lookup fails or stalls. Lookups go through the FetchEnv resolver, which fixture_env gives fixed
 * answers, except in SystemResolve, which asks the system resolver.
 */
#include "web_search/address_guard.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "web_search/host_lookup.hpp"
#include "support/search_fixture_env.hpp"

namespace orvek::web_search {
namespace {

using namespace std::chrono_literals;

// Folds a check into one comparable string: "pass", or the refusal's printed name, so each table
// row below is a single EXPECT_EQ.
std::string outcome(std::string_view url, bool previous_https = false) {
  const auto target = check_fetch_target(url, previous_https);
  return target ? "pass" : std::string(fmt_fetch_refusal(target.error()));
}

TEST(CheckFetchTarget, RefusesWhatCouldReachTheLocalMachineOrNetwork) {
  const struct {
    const char* url;
    const char* expected;
  } cases[] = {
      {"ftp://example.com/", "scheme"},
      {"file:///etc/passwd", "scheme"},
      {"gopher://example.com/", "scheme"},
      {"http://user@example.com/", "credentials"},
      {"http://:secret@example.com/", "credentials"},
      {"http://example.com\\@evil.test/", "credentials"},
      {"http://localhost/", "local-name"},
      {"http://LOCALHOST./", "local-name"},
      {"http://printer.local/", "local-name"},
      {"http://api.internal/", "local-name"},
      {"http://x.y.localhost/", "local-name"},
      {"http://a.007.b/", "local-name"},
      {"http://./", "local-name"},
      {"http://127.0.0.1/", "private-address"},
      {"http://10.1.2.3/", "private-address"},
      {"http://100.100.0.1/", "private-address"},
      {"http://169.254.169.254/latest/meta-data", "private-address"},
      {"http://192.168.1.1/", "private-address"},
      {"http://198.18.0.1/", "private-address"},
      {"http://224.0.0.1/", "private-address"},
      {"http://127.0.0.1./", "private-address"},
      {"http://2130706433/", "private-address"},   // the parser spells numbers as dotted decimal
      {"http://0x7f.1/", "private-address"},
      {"http://0177.0.0.1/", "private-address"},
      {"http://0x7f.1./", "private-address"},      // read again once its dot is gone
      {"http://%31%32%37.0.0.1/", "private-address"},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.\xEF\xBC\x90.\xEF\xBC\x90.\xEF\xBC\x91/", "private-address"},  // full-width digits
      {"http://[::1]/", "private-address"},
      {"http://[::ffff:127.0.0.1]/", "private-address"},
      {"http://[::ffff:10.0.0.1]/", "private-address"},
      {"http://[::ffff:0:10.0.0.1]/", "private-address"},   // IPv4-translated
      {"http://[::ffff:0:127.0.0.1]/", "private-address"},
      {"http://[::ffff:0:a9fe:a9fe]/", "private-address"},  // 169.254.169.254
      {"http://[2002:c0a8:0101::1]/", "private-address"},
      {"http://[fd00::1]/", "private-address"},
      {"http://[fe80::1]/", "private-address"},
      {"http://[fec0::1]/", "private-address"},
      {"http://[ff02::1]/", "private-address"},
      {"http://[2001:db8::1]/", "private-address"},
      {"http://[100::1]/", "private-address"},
      {"http://[2001:0:4136:e378:8000:63bf:3f57:fefe]/", "private-address"},  // Teredo for 192.168.1.1
      {"http://[64:ff9b::a00:1]/", "private-address"},    // NAT64 for 10.0.0.1
      {"http://[64:ff9b:1::808:808]/", "private-address"},  // local-use NAT64
      {"http://[fe80::1%25eth0]/", "malformed"},           // a zone id
      {"not a url", "malformed"},
      {"http://", "malformed"},
      {"https://exa mple.com/", "malformed"},
      {"http://100.128.0.1/", "pass"},
      {"http://172.32.0.1/", "pass"},
      {"http://8.8.8.8/", "pass"},
      {"http://[2001:4860::8888]/", "pass"},
      {"http://[64:ff9b::808:808]/", "pass"},
      {"http://[::ffff:0:8.8.8.8]/", "pass"},
      {"http://evilsearch.example/", "pass"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.url), c.expected) << c.url;
  // The explicit length of 20 keeps the NUL inside the view, which a plain C string would end at;
  // a host with a NUL byte is malformed rather than cut short.
  EXPECT_EQ(outcome(std::string_view("http://exa\0mple.com/", 20)), "malformed");
}

// previous_https says whether the last hop was https; only the pair previous https and now http is
// refused, and https is accepted either way.
TEST(CheckFetchTarget, RefusesOnlyADowngradeAfterHttps) {
  EXPECT_EQ(outcome("http://example.com/", false), "pass");
  EXPECT_EQ(outcome("http://example.com/", true), "downgrade");
  EXPECT_EQ(outcome("https://example.com/", true), "pass");
  EXPECT_EQ(outcome("https://example.com/", false), "pass");
}

// The blanks and tab around the URL are trimmed, the newline inside the host is removed, scheme
// and host are lower-cased and the trailing dot is dropped before host, port and the serialized
// URL are taken.
TEST(CheckFetchTarget, NormalisesTheHostTheTransferUses) {
  const auto target = check_fetch_target(" \tHTTPS://Exa\nmple.COM.:8443/p?q=1 ", false);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->host, "example.com");
  EXPECT_EQ(target->port, 8443);
  EXPECT_TRUE(target->https);
  // literal stays empty for a named host; for an IP host it holds the parsed address, as the IPv6
  // case below checks.
  EXPECT_FALSE(target->literal);
  EXPECT_EQ(target->url.serialized(), "https://example.com:8443/p?q=1");

  // An internationalised name is turned into its xn-- form, and an http URL with no port gets 80.
  const auto arabic = check_fetch_target("http://مثال.إختبار/صفحة", false);
  ASSERT_TRUE(arabic);
  EXPECT_EQ(arabic->host, "xn--mgbh0fb.xn--kgbechtv");
  EXPECT_EQ(arabic->port, 80);

  const auto literal = check_fetch_target("http://[2001:4860::8888]:81/", false);
  ASSERT_TRUE(literal);
  // host holds the IPv6 address without brackets, while the serialized URL keeps them.
  EXPECT_EQ(literal->host, "2001:4860::8888");
  EXPECT_EQ(literal->literal, ip("2001:4860::8888"));
  EXPECT_EQ(literal->url.serialized(), "http://[2001:4860::8888]:81/");
}

TEST(CheckFetchTarget, PassesAllowedAddresses) {
  const IpAddress loopback = ip("127.0.0.1");
  EXPECT_TRUE(check_fetch_target("http://127.0.0.1:8080/", false, {&loopback, 1}));
  EXPECT_FALSE(check_fetch_target("http://127.0.0.2:8080/", false, {&loopback, 1}));
}

// A label counts only when it has more than one character, all of them digits, and starts with 0:
// "00" counts, but "0", "0x7f" and "0a" do not, and an empty host has no labels.
TEST(HasLeadingZeroLabel, DigitLabelsThatBeginWithZero) {
  for (const char* host : {"0177.0.0.1", "a.007.b", "00"}) EXPECT_TRUE(has_leading_zero_label(host)) << host;
  for (const char* host : {"0.0.0.0", "10.0.0.1", "0x7f.1", "0a.b", ""}) EXPECT_FALSE(has_leading_zero_label(host)) << host;
}

TEST(IsPublicAddress, RangeEdges) {
  for (const char* address : {"100.63.255.255", "100.128.0.0", "172.15.255.255", "172.32.0.0", "192.0.1.1",
                              "192.88.98.1", "198.17.255.255", "198.20.0.0", "198.51.99.1", "203.0.112.1",
                              "223.255.255.255", "1.1.1.1", "169.253.0.1", "2001:1::1", "2003::1", "fe7f::1"}) {
    EXPECT_TRUE(is_public_address(ip(address))) << address;
  }
  for (const char* address : {"0.1.2.3", "100.64.0.0", "100.127.255.255", "172.16.0.0", "172.31.255.255",
                              "192.0.0.1", "192.0.2.1", "192.88.99.1", "198.51.100.1", "203.0.113.1",
                              "255.255.255.255", "::", "::a00:1", "::ffff:0:a00:1", "ff00::", "fc00::1", "feff::1",
                              "64:ff9b::7f00:1", "2002:a00:1::"}) {
    EXPECT_FALSE(is_public_address(ip(address))) << address;
  }
}

// Answers keep the resolver's order. A single private answer among public ones refuses the whole
// name, and an empty answer is reported like an unknown name, as dns_failed.
TEST(ResolvePublicAddresses, KeepsTheAnswerOrderAndRefusesAnyPrivateAddress) {
  const FetchEnv env = fixture_env({{"two.test", {"8.8.8.8", "2001:4860::8888"}},
                                    {"mixed.test", {"8.8.8.8", "10.0.0.1"}},
                                    {"empty.test", {}}});
  const auto lookup = [&](const char* url) { return resolve_public_addresses(*check_fetch_target(url, false), env); };
  const auto two = lookup("http://two.test/");
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<IpAddress>{ip("8.8.8.8"), ip("2001:4860::8888")}));
  EXPECT_EQ(lookup("http://mixed.test/").error(), FetchRefusal::private_address);
  EXPECT_EQ(lookup("http://empty.test/").error(), FetchRefusal::dns_failed);
  EXPECT_EQ(lookup("http://unknown.test/").error(), FetchRefusal::dns_failed);
}

// A literal IP host is its own answer: the counter stays at 0 even though this resolver would fail
// every lookup.
TEST(ResolvePublicAddresses, ALiteralIsItsOwnAnswer) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  FetchEnv env;
  env.resolver = [calls](const std::string&, std::uint16_t) -> std::optional<std::vector<IpAddress>> {
    ++*calls;
    return std::nullopt;
  };
  const auto addresses = resolve_public_addresses(*check_fetch_target("https://8.8.4.4/", false), env);
  ASSERT_TRUE(addresses);
  EXPECT_EQ(*addresses, std::vector<IpAddress>{ip("8.8.4.4")});
  EXPECT_EQ(*calls, 0);
}

// The resolver blocks until released. With lookup_timeout at 50 ms, resolve_public_addresses gives
// up and reports dns_failed while the lookup is still waiting. The lambda holds its own
// shared_future copy, so the state it waits on stays alive after this test returns.
TEST(ResolvePublicAddresses, AStalledLookupIsGivenUpAfterItsTimeOut) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  FetchEnv env;
  env.lookup_timeout = 50ms;
  env.resolver = [released](const std::string&, std::uint16_t) -> std::optional<std::vector<IpAddress>> {
    released.wait_for(30s);  // stalls until the test has its answer
    return std::vector<IpAddress>{ip("8.8.8.8")};
  };
  const auto addresses = resolve_public_addresses(*check_fetch_target("http://slow.test/", false), env);
  // Releasing only after the answer is in proves the timeout ended the wait. The abandoned lookup
  // then returns at once instead of sleeping out its 30 s.
  release->set_value();
  ASSERT_FALSE(addresses);
  EXPECT_EQ(addresses.error(), FetchRefusal::dns_failed);
}

// Uses the real system resolver: localhost must give at least one address and none of them public,
// and a name under .invalid must fail to resolve.
TEST(SystemResolve, AnswersFromTheSystemResolver) {
  const auto answer = system_resolve("localhost", 80);
  ASSERT_TRUE(answer);
  ASSERT_FALSE(answer->empty());
  for (const auto& address : *answer) EXPECT_FALSE(is_public_address(address)) << format_ip_address(address);
  EXPECT_FALSE(system_resolve("no-such-host.invalid", 80));
}

}  // namespace
}  // namespace orvek::web_search
