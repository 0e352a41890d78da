/*
 * Runs HttpClient against HttpFixture, a local server that records every request it receives and
 * answers each route with a scripted FixtureReply. A FixtureReply can set the status, headers,
 * delays, piecewise sending, an early close, range support or TLS. Each test builds its own
 * fixture and client. It sends through send(), which buffers the whole answer, or stream(), which
 * calls a head handler and then a body handler per piece, and checks both the result and what the
 * fixture logged. get() builds a plain GET. http_failure() pulls the HttpError out of a
 * CommandError so tests can compare its message.
 */
#include "net/http_client.hpp"

#include <chrono>
#include <cstdlib>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_fixture.hpp"

namespace orvek::net {
namespace {

using orvek::test::FixtureReply;
using orvek::test::HttpFixture;
using namespace std::chrono_literals;

// Only the url is set, so every other field keeps its HttpRequest default; the redirect test
// relies on that default following redirects.
HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// Records a non-fatal failure when the error holds no HttpError, then hands back a static default
// HttpError so the caller's check on .message compares against it instead of dereferencing null.
const HttpError& http_failure(const CommandError& error) {
  const HttpError* http = error.get<HttpError>();
  EXPECT_NE(http, nullptr) << error_debug(error);
  static const HttpError none;
  return http != nullptr ? *http : none;
}

// The fixture's default reply for a routed path is status 200; content_length 6 is the byte count
// of the body.
TEST(HttpClient, GetReadsStatusHeadersAndBodyAndSendsTheUserAgent) {
  HttpFixture server;
  server.route("/hello", FixtureReply{.body = "salaam", .headers = {{"X-Extra", "yes"}}});
  HttpClient client;
  auto response = client.send(get(server.url("/hello?q=1")));
  ASSERT_TRUE(response) << error_debug(response.error());
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->body, "salaam");
  EXPECT_EQ(response->head.content_length, 6u);
  // The header was sent as "X-Extra" and is looked up as "x-extra", so header() must match names
  // regardless of case.
  EXPECT_EQ(response->head.header("x-extra"), "yes");
  EXPECT_EQ(response->head.effective_url, server.url("/hello?q=1"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/hello?q=1");
  // The recorded target keeps the query string, and the client adds its own fixed User-Agent
  // without being asked.
  EXPECT_EQ(requests[0].header("User-Agent"), "OrvekChat/0.1.1");
}

// send() treats any status as a successful exchange; only require_success turns a status into an
// error, whose message carries the reason phrase and the URL.
TEST(HttpClient, AnErrorStatusIsAnAnswerThatRequireSuccessRefuses) {
  HttpFixture server;  // nothing routed: 404
  HttpClient client;
  auto response = client.send(get(server.url("/missing")));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->head.status, 404);
  auto checked = require_success(response->head);
  ASSERT_FALSE(checked);
  EXPECT_EQ(http_failure(checked.error()).message,
            "HTTP status 404 Not Found for url (" + server.url("/missing") + ")");
  EXPECT_EQ(error_code(checked.error()), "http");

  // None of these fail require_success: 206, 302, 399 and even 600 pass alongside 200, so it does
  // not accept only 2xx.
  for (long status : {200L, 206L, 302L, 399L, 600L}) {
    HttpResponseHead head;
    head.status = status;
    EXPECT_TRUE(require_success(head)) << status;
  }
}

// The echo route answers with the method and body it received, which proves both travelled
// unchanged.
TEST(HttpClient, PostSendsBodyAndHeaders) {
  HttpFixture server;
  server.route("/v1/echo", [](const test::RecordedRequest& request) {
    return FixtureReply{.body = request.method + ":" + request.body};
  });
  HttpClient client;
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/v1/echo");
  request.headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}};
  request.body = R"({"a":1})";
  auto response = client.send(request);
  ASSERT_TRUE(response) << error_debug(response.error());
  EXPECT_EQ(response->body, R"(POST:{"a":1})");
  auto logged = server.requests().at(0);
  EXPECT_EQ(logged.header("Authorization"), "Bearer k");
  EXPECT_EQ(logged.header("Content-Type"), "application/json");
  // No Expect header is sent, so the body is not held back waiting for a 100-continue reply.
  EXPECT_FALSE(logged.header("Expect"));
}

TEST(HttpClient, FollowsRedirectsUpToTenHops) {
  HttpFixture server;
  // Routes /hop0 to /hop11 each answer 302 with a relative Location pointing at the next hop, and
  // /hop12 finally answers 200.
  for (int hop = 0; hop < 12; ++hop) {
    server.route("/hop" + std::to_string(hop),
                 FixtureReply{.status = 302, .headers = {{"Location", "/hop" + std::to_string(hop + 1)}}});
  }
  server.route("/hop12", FixtureReply{.body = "arrived"});
  HttpClient client;

  // Starting at /hop2 takes hops 2→3 through 11→12, which is exactly ten redirects, and
  // effective_url reports where the chain ended.
  auto ten = client.send(get(server.url("/hop2")));  // 10 redirects
  ASSERT_TRUE(ten) << error_debug(ten.error());
  EXPECT_EQ(ten->body, "arrived");
  EXPECT_EQ(ten->head.status, 200);
  EXPECT_EQ(ten->head.effective_url, server.url("/hop12"));

  // Starting one hop earlier needs eleven redirects, one more than the default allows, so the
  // whole send fails.
  auto eleven = client.send(get(server.url("/hop1")));  // 11 redirects
  EXPECT_FALSE(eleven);

  // With follow_redirects off, the 302 itself comes back as the answer and its relative Location
  // is left untouched.
  HttpRequest manual = get(server.url("/hop0"));
  manual.follow_redirects = false;
  auto first = client.send(manual);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->head.status, 302);
  EXPECT_EQ(first->head.header("Location"), "/hop1");
}

// file: and ftp: URLs are refused outright, even though the ftp one points at a port that is
// really listening.
TEST(HttpClient, SpeaksOnlyHttpAndHttps) {
  HttpFixture server;
  server.route("/to-file", FixtureReply{.status = 302, .headers = {{"Location", "file:///etc/hostname"}}});
  HttpClient client;
  EXPECT_FALSE(client.send(get("file:///etc/hostname")));
  EXPECT_FALSE(client.send(get("ftp://127.0.0.1:" + std::to_string(server.port()) + "/x")));
  // A redirect is held to the same rule: a Location using file: fails the request instead of being
  // followed.
  EXPECT_FALSE(client.send(get(server.url("/to-file"))));
}

// The fixture holds back the head for 20 s while the timeout is 300 ms. Finishing in under 15 s
// proves the timeout ended the wait, not the fixture.
TEST(HttpClient, TheRequestTimeOutEndsAStalledAnswer) {
  HttpFixture server;
  server.route("/stall", FixtureReply{.body = "late", .head_delay = 20s});
  HttpClient client;
  HttpRequest request = get(server.url("/stall"));
  request.timeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto response = client.send(request);
  EXPECT_FALSE(response);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

TEST(HttpClient, StreamHandsOverADripInOrderAndCanBeStoppedByTheHandler) {
  HttpFixture server;
  std::string body(64, 'x');
  // The body is 64 bytes cycling through the lowercase alphabet ('a' + i % 26), so any reordering
  // or gap would show up in the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  // The fixture sends the body 8 bytes at a time, 20 ms apart, so the body handler is called many
  // times.
  server.route("/drip", FixtureReply{.body = body, .piece_bytes = 8, .piece_pause = 20ms});
  HttpClient client;

  std::string received;
  int heads = 0;
  auto whole = client.stream(
      get(server.url("/drip")),
      [&](const HttpResponseHead& head) {
        ++heads;
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.content_length, 64u);
        return true;
      },
      [&](std::string_view piece) {
        received.append(piece);
        return true;
      });
  ASSERT_TRUE(whole) << error_debug(whole.error());
  EXPECT_FALSE(whole->stopped);
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(received, body);

  std::string partial;
  // This handler returns false once 16 or more bytes have arrived. stream() must stop reading,
  // still report success, and set stopped.
  auto stopped = client.stream(
      get(server.url("/drip")), [](const HttpResponseHead&) { return true; },
      [&](std::string_view piece) {
        partial.append(piece);
        return partial.size() < 16;
      });
  ASSERT_TRUE(stopped) << error_debug(stopped.error());
  EXPECT_TRUE(stopped->stopped);
  EXPECT_LT(partial.size(), body.size());
  // Whatever arrived before the stop must be an exact prefix of the body, in order.
  EXPECT_EQ(partial, body.substr(0, partial.size()));

  // A head handler that returns false ends the transfer before any body piece is handed over, and
  // this still counts as success with stopped set.
  auto refused = client.stream(
      get(server.url("/drip")), [](const HttpResponseHead&) { return false; },
      [&](std::string_view) {
        ADD_FAILURE() << "no body after the head handler said stop";
        return true;
      });
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->stopped);
}

TEST(HttpClient, AStopRequestCancelsATransferInFlight) {
  HttpFixture server;
  // At one byte every 200 ms, the 100-byte body would take about 20 s, so only the stop at 300 ms
  // can end it early.
  server.route("/slow", FixtureReply{.body = std::string(100, 'z'), .piece_bytes = 1, .piece_pause = 200ms});
  HttpClient client;
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  // For stream(), a stop request is a normal end: the result is success with stopped set.
  auto ended = client.stream(
      get(server.url("/slow")), [](const HttpResponseHead&) { return true; },
      [](std::string_view) { return true; }, stop.get_token());
  ASSERT_TRUE(ended) << error_debug(ended.error());
  EXPECT_TRUE(ended->stopped);

  // The token is already stopped by now. send() reports cancellation as an HttpError with the
  // message "request cancelled" instead of a partial body.
  auto buffered = client.send(get(server.url("/slow")), stop.get_token());
  ASSERT_FALSE(buffered);
  EXPECT_EQ(http_failure(buffered.error()).message, "request cancelled");
}

TEST(HttpClient, AnEarlyCloseIsATransportFailureAfterTheBytesThatArrived) {
  HttpFixture server;
  // The fixture closes the connection after 100 body bytes of a 1000-byte answer.
  server.route("/cut", FixtureReply{.body = std::string(1000, 'q'), .close_after = 100});
  HttpClient client;
  std::string received;
  auto ended = client.stream(
      get(server.url("/cut")), [](const HttpResponseHead&) { return true; },
      [&](std::string_view piece) {
        received.append(piece);
        return true;
      });
  // stream() hands over the 100 bytes that did arrive and then fails; send() fails without
  // returning a partial body.
  EXPECT_FALSE(ended);
  EXPECT_EQ(received, std::string(100, 'q'));
  EXPECT_FALSE(client.send(get(server.url("/cut"))));
}

TEST(HttpClient, RangeRequestsGetTheSliceOrRangeNotSatisfiable) {
  HttpFixture server;
  // Only /file honours Range; /plain serves the same body and ignores the header.
  server.route("/file", FixtureReply{.body = "0123456789", .ranges = true});
  server.route("/plain", FixtureReply{.body = "0123456789"});
  HttpClient client;

  // "bytes=4-" asks for offset 4 to the end of the 10-byte body: indices 4–9, six bytes, hence 206
  // and "bytes 4-9/10".
  HttpRequest from_four = get(server.url("/file"));
  from_four.headers = {{"Range", "bytes=4-"}};
  auto slice = client.send(from_four);
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->head.status, 206);
  EXPECT_EQ(slice->body, "456789");
  EXPECT_EQ(slice->head.header("Content-Range"), "bytes 4-9/10");
  EXPECT_EQ(slice->head.content_length, 6u);

  HttpRequest past_end = get(server.url("/file"));
  past_end.headers = {{"Range", "bytes=10-"}};
  auto refused = client.send(past_end);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->head.status, 416);
  EXPECT_EQ(refused->head.header("Content-Range"), "bytes */10");

  HttpRequest ignored = get(server.url("/plain"));
  ignored.headers = {{"Range", "bytes=4-"}};
  auto whole = client.send(ignored);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->head.status, 200);
  EXPECT_EQ(whole->body, "0123456789");
  // The client did send the Range header; the full 200 answer comes from the server ignoring it,
  // not from the header being dropped.
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=4-");
}

TEST(HttpClient, AnAnswerWithoutLengthEndsAtTheClose) {
  HttpFixture server;
  // With no Content-Length, the body runs until the server closes, and content_length stays empty.
  server.route("/open-ended", FixtureReply{.body = "until close", .omit_content_length = true});
  HttpClient client;
  auto response = client.send(get(server.url("/open-ended")));
  ASSERT_TRUE(response) << error_debug(response.error());
  EXPECT_EQ(response->body, "until close");
  EXPECT_FALSE(response->head.content_length);
}

// A body limit holds whether the answer announces its length, sends it chunked or simply
// keeps sending until the close.
TEST(HttpClient, ABodyOverTheLimitFailsTheRequest) {
  HttpFixture server;
  const std::string body(1000, 'x');
  server.route("/announced", FixtureReply{.body = body});
  server.route("/chunked", FixtureReply{.body = body, .chunked = true, .piece_bytes = 100});
  server.route("/open-ended", FixtureReply{.body = body, .omit_content_length = true});
  HttpClient client;
  // The same 1000-byte body is served announced, chunked in 100-byte pieces, and open-ended.
  for (const char* path : {"/announced", "/chunked", "/open-ended"}) {
    SCOPED_TRACE(path);
    HttpRequest request = get(server.url(path));
    // The limit is inclusive: 999 fails with a message naming the limit, while 1000, exactly the
    // body size, succeeds.
    request.max_body_bytes = 999;
    auto refused = client.send(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(http_failure(refused.error()).message, "the answer is larger than 999 bytes");
    request.max_body_bytes = 1000;
    auto exact = client.send(request);
    ASSERT_TRUE(exact) << error_debug(exact.error());
    EXPECT_EQ(exact->body, body);
  }
}

TEST(HttpClient, ARefusedConnectionIsAnHttpError) {
  // The fixture is destroyed at the end of this block, so nothing listens at the saved address any
  // more.
  std::string address;
  {
    HttpFixture server;
    address = server.url("/gone");
  }
  HttpClient client;
  auto response = client.send(get(address));
  ASSERT_FALSE(response);
  // A refused connection maps to the "http" error code with a non-empty message.
  EXPECT_EQ(error_code(response.error()), "http");
  EXPECT_FALSE(http_failure(response.error()).message.empty());
}

TEST(HttpClient, APinnedHostIsConnectedOnlyAtItsAddress) {
  HttpFixture server;
  server.route("/x", FixtureReply{.body = "pinned"});
  const std::string port = std::to_string(server.port());
  HttpClient client;

  // No resolver knows .test: the answer proves the pinned address was used.
  HttpRequest pinned = get("http://pinned.test:" + port + "/x");
  pinned.pinned = PinnedAddress{"pinned.test", server.port(), "127.0.0.1"};
  auto response = client.send(pinned);
  ASSERT_TRUE(response) << error_debug(response.error());
  EXPECT_EQ(response->body, "pinned");

  // A connection that lands anywhere else is dropped before the request goes out.
  HttpRequest elsewhere = get("http://localhost:" + port + "/x");
  // Here the pin names a different host and address from the URL, and the request fails.
  elsewhere.pinned = PinnedAddress{"other.test", server.port(), "127.0.0.2"};
  EXPECT_FALSE(client.send(elsewhere));
  HttpRequest other_port = get("http://localhost:" + port + "/x");
  // Here the pinned port is one above the fixture's; the cast brings the int sum back to
  // std::uint16_t.
  other_port.pinned = PinnedAddress{"localhost", static_cast<std::uint16_t>(server.port() + 1), "127.0.0.1"};
  EXPECT_FALSE(client.send(other_port));
  // Only the first pinned request reached the server, so both failed attempts ended before any
  // request was sent.
  EXPECT_EQ(server.request_count("/x"), 1u);
}

TEST(HttpClient, NoProxyOverridesTheProxyVariables) {
  HttpFixture proxy;
  const char* old = std::getenv("http_proxy");
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("http_proxy", proxy.url("").c_str(), 1);
  // Nothing listens on 127.0.0.2, which is not among the addresses that skip proxies.
  HttpRequest request = get("http://127.0.0.2:" + std::to_string(proxy.port()) + "/x");
  HttpClient client;
  const auto through_proxy = client.send(request);
  request.no_proxy = true;
  const auto direct = client.send(request);
  // The environment is restored before any ASSERT can return early and leave http_proxy changed
  // for later tests.
  if (old != nullptr) {
    ::setenv("http_proxy", saved.c_str(), 1);
  } else {
    ::unsetenv("http_proxy");
  }
  ASSERT_TRUE(through_proxy) << error_debug(through_proxy.error());
  // Through the proxy, the fixture receives the absolute URL as its target. No route matches it,
  // so it answers 404.
  EXPECT_EQ(through_proxy->head.status, 404);  // the proxy does not know that target
  EXPECT_FALSE(direct);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://127.0.0.2:" + std::to_string(proxy.port()) + "/x");
}

// Unlike max_body_bytes, body_cap truncates the body silently instead of failing the request.
TEST(HttpClient, ABodyCapEndsTheBodyWithoutError) {
  HttpFixture server;
  server.route("/long", FixtureReply{.body = std::string(100'000, 'a') + "tail"});
  HttpClient client;
  // The body is 100,004 bytes. Caps of 0, 10, 100,004 and 200,000 give bodies of 0, 10, 100,004
  // and 100,004 bytes, so 0 is a real cap, not "no cap".
  for (const std::size_t cap : {std::size_t{0}, std::size_t{10}, std::size_t{100'004}, std::size_t{200'000}}) {
    HttpRequest request = get(server.url("/long"));
    request.body_cap = cap;
    const auto response = client.send(request);
    ASSERT_TRUE(response) << cap << ": " << error_debug(response.error());
    EXPECT_EQ(response->body.size(), std::min<std::size_t>(cap, 100'004)) << cap;
  }
  HttpRequest request = get(server.url("/long"));
  request.body_cap = 5;
  std::string body;
  // With a cap of 5, stream() hands over only 5 bytes and the result is success with stopped still
  // false.
  const auto ended = client.stream(
      request, [](const HttpResponseHead&) { return true; },
      [&](std::string_view piece) {
        body.append(piece);
        return true;
      });
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->stopped);
  EXPECT_EQ(body, "aaaaa");
}

TEST(HttpClient, ACaFileReplacesTheSystemRoots) {
  // The TLS fixture's certificate is signed by a test CA and lists secure.test as a DNS name.
  HttpFixture server(test::FixtureTls{.dns_names = {"secure.test"}});
  server.route("/s", FixtureReply{.body = "secure"});
  HttpClient client;
  HttpRequest request = get(server.url("/s"));
  EXPECT_FALSE(client.send(request));  // the test CA is no system root
  // ca_file replaces the default roots for verification, so the same request that failed above now
  // succeeds.
  request.ca_file = server.ca_file();
  const auto response = client.send(request);
  ASSERT_TRUE(response) << error_debug(response.error());
  EXPECT_EQ(response->body, "secure");

  // Pinning secure.test to the loopback address lets the request use the certificate's name while
  // still reaching the fixture.
  HttpRequest by_name = get("https://secure.test:" + std::to_string(server.port()) + "/s");
  by_name.pinned = PinnedAddress{"secure.test", server.port(), "127.0.0.1"};
  by_name.ca_file = server.ca_file();
  EXPECT_TRUE(client.send(by_name));
}

TEST(HttpClient, HttpsOnlyRefusesHttpAlsoAfterARedirectAndCountsItsOwnHops) {
  HttpFixture plain;
  plain.route("/plain", FixtureReply{.body = "plain"});
  HttpFixture server(test::FixtureTls{});
  server.route("/to-http", FixtureReply{.status = 302, .headers = {{"Location", plain.url("/plain")}}});
  server.route("/hop0", FixtureReply{.status = 302, .headers = {{"Location", "/hop1"}}});
  server.route("/hop1", FixtureReply{.status = 302, .headers = {{"Location", "/end"}}});
  server.route("/end", FixtureReply{.body = "end"});
  HttpClient client;

  // With https_only, a plain http URL is refused before any connection is made.
  HttpRequest direct = get(plain.url("/plain"));
  direct.https_only = true;
  EXPECT_FALSE(client.send(direct));
  HttpRequest redirected = get(server.url("/to-http"));
  redirected.https_only = true;
  redirected.ca_file = server.ca_file();
  // A redirect from https to http is refused too, and the plain server's zero count shows it was
  // never contacted.
  EXPECT_FALSE(client.send(redirected));
  EXPECT_EQ(plain.request_count("/plain"), 0u);

  HttpRequest two_hops = get(server.url("/hop0"));
  two_hops.https_only = true;
  two_hops.ca_file = server.ca_file();
  // hop0 → hop1 → end takes two redirects, so a max_redirects of 2 arrives and 1 fails; this
  // request-level limit replaces the default of ten.
  two_hops.max_redirects = 2;
  const auto arrived = client.send(two_hops);
  ASSERT_TRUE(arrived) << error_debug(arrived.error());
  EXPECT_EQ(arrived->body, "end");
  two_hops.max_redirects = 1;
  EXPECT_FALSE(client.send(two_hops));
}

TEST(HttpClient, ALowSpeedLimitAbandonsATransferThatCrawls) {
  HttpFixture server;
  // The fixture sends 1 byte every 200 ms, about 5 B/s, far below the 100 B/s floor; the full 200
  // bytes would take about 40 s.
  server.route("/crawl", FixtureReply{.body = std::string(200, 'c'), .piece_bytes = 1, .piece_pause = 200ms});
  HttpClient client;
  HttpRequest request = get(server.url("/crawl"));
  request.low_speed = LowSpeedLimit{.bytes_per_second = 100, .period = 1s};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.send(request));
  // Failing well before the 40 s a full transfer would take shows the low-speed check ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

}  // namespace
}  // namespace orvek::net
