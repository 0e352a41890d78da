// The update check against a loopback HTTPS server with a CA made at test time; its two
// endpoints are two paths of the one server.
#include "updater/update_check.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_fixture.hpp"

namespace orvek::updater {
namespace {

using test::FixtureReply;
using test::FixtureTls;
using test::HttpFixture;
using namespace std::chrono_literals;

// The running version that offers are compared with; only versions above 0.1.1 count as updates.
const SemVer kRunning = *parse_semver("0.1.1");
// Two paths of the one server act as the two endpoints, tried in this order.
constexpr const char* kFirst = "/first/updates/latest.json";
constexpr const char* kSecond = "/second/updates/latest.json";

// A minimal manifest with a linux-x86_64 entry; the check does not fetch its url.
std::string manifest(const std::string& version) {
  return R"({"version": ")" + version +
         R"(", "platforms": {"linux-x86_64": {"url": "https://127.0.0.1/p", "signature": "c2ln"}}})";
}

class UpdateCheck : public ::testing::Test {
 protected:
  UpdaterConfig config() const {
    UpdaterConfig config;
    config.endpoints = {server_.url(kFirst), server_.url(kSecond)};
    config.ca_file = server_.ca_file().string();
    // The stalled case delays its headers by 20s, well past this timeout.
    config.check_timeout = 5s;  // a TLS answer in time on a busy machine, well before a stall ends
    // manifest() alone fits within 1000 bytes; the "oversized" case pads it with 1000 spaces to
    // exceed the limit.
    config.manifest_limit = 1000;
    return config;
  }

  HttpFixture server_{FixtureTls{}};
  net::HttpClient client_;
};

TEST_F(UpdateCheck, AFailingFirstEndpointFallsBackToTheSecond) {
  HttpFixture plain;
  // If the redirect to plain HTTP were followed, the check would find 9.0.0 here; the zero request
  // count at the end shows it never was.
  plain.route(kFirst, FixtureReply{.body = manifest("9.0.0")});
  server_.route(kSecond, FixtureReply{.body = manifest("0.1.2")});
  // Each case breaks the first endpoint in a different way, and each time the 0.1.2 from the
  // second endpoint must be found.
  const std::vector<std::pair<const char*, FixtureReply>> cases = {
      {"503", FixtureReply{.status = 503, .body = manifest("9.0.0")}},
      {"stalled", FixtureReply{.body = manifest("9.0.0"), .head_delay = 20s}},
      {"not a manifest", FixtureReply{.body = "<html>"}},
      {"no entry for this platform", FixtureReply{.body = R"({"version": "9.0.0", "platforms": {}})"}},
      {"redirect to http", FixtureReply{.status = 302, .headers = {{"Location", plain.url(kFirst)}}}},
      {"oversized", FixtureReply{.body = manifest("9.0.0") + std::string(1000, ' ')}},
  };
  for (const auto& [name, reply] : cases) {
    server_.route(kFirst, reply);
    const auto started = std::chrono::steady_clock::now();
    const auto found = check_for_update(client_, config(), kRunning);
    ASSERT_TRUE(found) << name << ": " << found.error();
    ASSERT_TRUE(*found) << name;
    EXPECT_EQ((*found)->version, "0.1.2") << name;
    // The 15s bound shows that the stalled case ends at the 5s check timeout rather than waiting
    // out the 20s delay.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << name;
  }
  EXPECT_EQ(plain.request_count(kFirst), 0u);
  // The second endpoint is asked exactly once per case.
  EXPECT_EQ(server_.request_count(kSecond), cases.size());
}

TEST_F(UpdateCheck, TheFirstAnswerDecidesAndOnlyAHigherVersionIsOffered) {
  server_.route(kSecond, FixtureReply{.body = manifest("9.0.0")});
  // A valid first answer decides, even when it offers nothing: an equal version, a version
  // differing only in build metadata, a lower version and a pre-release of the running version all
  // yield no update, and the second endpoint's 9.0.0 is never asked for.
  for (const char* version : {"0.1.1", "0.1.1+build.7", "0.1.0", "0.1.1-rc.1"}) {
    server_.route(kFirst, FixtureReply{.body = manifest(version)});
    const auto found = check_for_update(client_, config(), kRunning);
    ASSERT_TRUE(found) << version << ": " << found.error();
    EXPECT_FALSE(*found) << version;
  }
  EXPECT_EQ(server_.request_count(kSecond), 0u);
  // 1.0.0-rc.1 is a pre-release, but it is above 0.1.1, so it is offered.
  server_.route(kFirst, FixtureReply{.body = manifest("1.0.0-rc.1")});
  const auto found = check_for_update(client_, config(), kRunning);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version, "1.0.0-rc.1");
}

TEST_F(UpdateCheck, FailsWhenBothEndpointsFail) {
  server_.route(kFirst, FixtureReply{.status = 503});
  server_.route(kSecond, FixtureReply{.status = 404});
  const auto found = check_for_update(client_, config(), kRunning);
  ASSERT_FALSE(found);
  // The error reported is the last endpoint's (404), not the first's (503).
  EXPECT_EQ(found.error(), "the update server answered status 404");

  UpdaterConfig untrusted = config();
  // Without the test CA, neither TLS connection is trusted, so a valid manifest on the first
  // endpoint still gives a failure.
  untrusted.ca_file.clear();  // the test CA is no system root
  server_.route(kFirst, FixtureReply{.body = manifest("9.0.0")});
  EXPECT_FALSE(check_for_update(client_, untrusted, kRunning));
}

}  // namespace
}  // namespace orvek::updater
