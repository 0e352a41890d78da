// The engine requests against a loopback server that sends crafted answers.
#include <chrono>
#include <cstdlib>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "providers/engine_requests.hpp"
#include "support/eventually.hpp"
#include "support/http_fixture.hpp"

namespace orvek::providers {
namespace {

using test::FixtureReply;
using test::HttpFixture;

// The key is sent as the bearer token and must appear as "[redacted]" whenever an error quotes the
// engine's body.
const std::string kKey = "0123456789abcdef";

// Wraps JSON as one SSE data event, terminated by the blank line that ends an event.
std::string event(const std::string& json) { return "data: " + json + "\n\n"; }
std::string content(const std::string& text) {
  return event(R"({"choices":[{"delta":{"content":")" + text + R"("},"finish_reason":null}]})");
}

ChatRequest request() {
  return ChatRequest{.model = "tiny@Q8_0", .messages = {{"user", "hi"}}, .temperature = 0.5, .top_p = 0.9,
                     .max_tokens = 16};
}

// Gives each test a fresh fixture and client. Tests route kChatCompletionsPath or kEmbeddingsPath
// on the fixture before calling.
class EngineRequests : public testing::Test {
 protected:
  // The base URL ends in "//"; the recorded path "/v1/chat/completions" shows trailing slashes are
  // trimmed before the path is joined. with_key false sends no key.
  models::EngineConnection connection(bool with_key = true) const {
    return {.base_url = "http://127.0.0.1:" + std::to_string(fixture_.port()) + "//",
            .key = with_key ? std::optional<std::string>(kKey) : std::nullopt};
  }
  // Appends each delta's text to *text. A default stop_token never requests a stop.
  Result<ChatOutcome> chat(std::string* text, std::stop_token stop = {}) {
    return stream_engine_chat(connection(), http_, request(), [text](const StreamDelta& d) { *text += d.text; }, stop);
  }

  HttpFixture fixture_;
  net::HttpClient http_;
};

TEST_F(EngineRequests, StreamsDeltasFromPiecesOfAnyShape) {
  // The body mixes a comment line, a finish event carrying usage, a timings event, [DONE], and one
  // more event after it that must be ignored.
  const std::string body = content("مرحبا") + ": comment\n" + content(" world") +
                           event(R"({"choices":[{"delta":{},"finish_reason":"stop"}],"usage":{"completion_tokens":2}})") +
                           event(R"({"choices":[],"timings":{"predicted_per_second":33.5}})") + "data: [DONE]\n\n" +
                           content("ignored");
  fixture_.route(std::string(kChatCompletionsPath),
                 FixtureReply{.status = 200, .body = body, .headers = {{"Content-Type", "text/event-stream"}},
                              .piece_bytes = 7});
  std::string text;
  auto outcome = chat(&text);
  ASSERT_TRUE(outcome.has_value()) << error_debug(outcome.error());
  EXPECT_EQ(text, "مرحبا world");
  EXPECT_EQ(outcome->finish_reason, "stop");
  EXPECT_EQ(outcome->completion_tokens, 2u);
  // Timings are present, so their 33.5 wins over a speed derived from the two tokens.
  EXPECT_EQ(outcome->tokens_per_sec, 33.5);

  const auto requests = fixture_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");  // trailing "/" of the base removed
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kKey);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, chat_request_body(request()).dump());
}

TEST_F(EngineRequests, AnErrorStatusFailsWithTheRedactedBody) {
  // A 500 answer whose body quotes the key back.
  fixture_.route(std::string(kChatCompletionsPath),
                 FixtureReply{.status = 500, .body = "engine said " + kKey + " is wrong"});
  std::string text;
  auto outcome = chat(&text);
  ASSERT_FALSE(outcome.has_value());
  // The display carries the status, its reason phrase and the body, with the key replaced.
  EXPECT_EQ(error_display(outcome.error()), "engine_error: 500 Internal Server Error: engine said [redacted] is wrong");
}

TEST_F(EngineRequests, AnErrorEventFailsTheStream) {
  fixture_.route(std::string(kChatCompletionsPath),
                 FixtureReply{.status = 200, .body = content("a") + event(R"({"error":{"message":"boom"}})")});
  std::string text;
  auto outcome = chat(&text);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(error_display(outcome.error()), R"(engine_error: {"message":"boom"})");
  EXPECT_EQ(text, "a");
}

TEST_F(EngineRequests, AStreamEndingWithoutDoneFinishes) {
  // The trailing "data: {" has no line feed, so it is never parsed. The stream still ends
  // successfully, with no finish reason and a speed derived from the single delta.
  fixture_.route(std::string(kChatCompletionsPath), FixtureReply{.status = 200, .body = content("x") + "data: {"});
  std::string text;
  auto outcome = chat(&text);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(text, "x");
  EXPECT_TRUE(outcome->tokens_per_sec.has_value());
  EXPECT_FALSE(outcome->finish_reason.has_value());
}

TEST_F(EngineRequests, CancellationIsSeenWhileTheEngineSendsNothing) {
  // The first event arrives, then the server stalls far longer than the test waits.
  const std::string first = content("first");
  fixture_.route(std::string(kChatCompletionsPath),
                 FixtureReply{.status = 200, .body = first + content("never"), .piece_bytes = first.size(),
                              .piece_pause = std::chrono::minutes(10)});
  std::stop_source stop;
  std::promise<void> first_delta;
  std::string text;
  auto running = std::async(std::launch::async, [&] {
    return stream_engine_chat(connection(), http_, request(),
                              [&](const StreamDelta& d) {
                                // The empty-text check lets set_value run only once, for the first
                                // delta; a second call on the promise would throw.
                                if (text.empty()) first_delta.set_value();
                                text += d.text;
                              },
                              stop.get_token());
  });
  first_delta.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the transfer go idle
  stop.request_stop();
  // A stop during the idle wait must end the call well within two minutes, as a success whose
  // finish reason is "cancelled".
  ASSERT_EQ(running.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  auto outcome = running.get();
  ASSERT_TRUE(outcome.has_value()) << error_debug(outcome.error());
  EXPECT_EQ(outcome->finish_reason, "cancelled");
  EXPECT_EQ(text, "first");
}

TEST_F(EngineRequests, CancellationBeforeTheAnswerHeadIsNotAnError) {
  fixture_.route(std::string(kChatCompletionsPath),
                 FixtureReply{.status = 200, .body = content("late"), .head_delay = std::chrono::minutes(10)});
  std::stop_source stop;
  std::string text;
  auto running = std::async(std::launch::async, [&] { return chat(&text, stop.get_token()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop.request_stop();
  ASSERT_EQ(running.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  auto outcome = running.get();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->finish_reason, "cancelled");
  // Nothing arrived, so there is no speed to report.
  EXPECT_FALSE(outcome->tokens_per_sec.has_value());
}

// Without timings or usage the speed counts the deltas over the time since the answer
// arrived, including a wait before its first byte.
TEST_F(EngineRequests, TheFallbackSpeedIsTimedFromTheAnswerNotItsFirstByte) {
  std::string body;
  for (int i = 0; i < 20; ++i) body += content("t");
  fixture_.route(std::string(kChatCompletionsPath),
                 FixtureReply{.status = 200, .body = body, .body_delay = std::chrono::milliseconds(1500)});
  std::string text;
  auto outcome = chat(&text);
  ASSERT_TRUE(outcome.has_value()) << error_debug(outcome.error());
  ASSERT_TRUE(outcome->tokens_per_sec.has_value());
  // The client sees the head a little after the fixture starts its 1.5 s wait, so it counts
  // a little less than 1.5 s; timed from the first byte, 20 deltas would give thousands.
  EXPECT_LE(*outcome->tokens_per_sec, 20 / 1.0);
  EXPECT_GT(*outcome->tokens_per_sec, 1.0);
}

// Once the answer is an error, its body is read whole: a stop meanwhile must not turn the
// error into a cancelled success.
TEST_F(EngineRequests, AStopWhileAnErrorBodyArrivesStillFailsWithTheError) {
  fixture_.route(std::string(kChatCompletionsPath),
                 FixtureReply{.status = 500, .body = "the engine failed here", .piece_bytes = 11,
                              .piece_pause = std::chrono::seconds(4)});
  std::stop_source stop;
  std::string text;
  auto running = std::async(std::launch::async, [&] { return chat(&text, stop.get_token()); });
  // The head and the first piece go out as the request arrives; the stop comes well after
  // the client has read them, and well before the rest of the body.
  ASSERT_TRUE(test::eventually([&] { return fixture_.request_count(kChatCompletionsPath) == 1; }));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop.request_stop();
  ASSERT_EQ(running.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  auto outcome = running.get();
  ASSERT_FALSE(outcome.has_value());
  // The full body appears in the error, so the stop did not cut the read short.
  EXPECT_EQ(error_display(outcome.error()), "engine_error: 500 Internal Server Error: the engine failed here");
}

TEST_F(EngineRequests, NeverGoesThroughAProxy) {
  // A proxy that does not exist: a request sent through it would fail.
  const char* names[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  // Every proxy variable points at port 9, and the no-proxy variables are cleared, so only a
  // direct connection can reach the fixture.
  for (const char* name : names) ::setenv(name, "http://127.0.0.1:9", 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  fixture_.route(std::string(kChatCompletionsPath), FixtureReply{.status = 200, .body = content("direct")});
  std::string text;
  auto outcome = chat(&text);
  // The variables are unset before the assertions, so a failing ASSERT does not leave them set for
  // later tests.
  for (const char* name : names) ::unsetenv(name);
  ASSERT_TRUE(outcome.has_value()) << error_debug(outcome.error());
  EXPECT_EQ(text, "direct");
}

TEST_F(EngineRequests, SendsNoAuthorizationWithoutAKey) {
  fixture_.route(std::string(kEmbeddingsPath), FixtureReply{.status = 200, .body = R"({"data":[]})"});
  // No key means no Authorization header at all, not an empty one.
  auto vectors = post_engine_embeddings(connection(false), http_, "e@Q8_0", std::vector<std::string>{"a"});
  ASSERT_TRUE(vectors.has_value());
  EXPECT_FALSE(fixture_.requests().at(0).header("Authorization").has_value());
}

TEST_F(EngineRequests, OrdersEmbeddingsByIndex) {
  // The data entries arrive out of order; some lack an index, one has a negative index, one lacks
  // an embedding, and one holds a non-number.
  fixture_.route(std::string(kEmbeddingsPath),
                 FixtureReply{.status = 200,
                              .body = R"({"data":[{"index":2,"embedding":[2.5]},{"index":0,"embedding":[0.5,"x",1]},)"
                                      R"({"embedding":[9]},{"index":1,"embedding":[1.5]},{"index":-3,"embedding":[8]},)"
                                      R"({"index":0}]})"});
  const std::vector<std::string> texts = {"one", "two"};
  auto vectors = post_engine_embeddings(connection(), http_, "e@Q8_0", texts);
  ASSERT_TRUE(vectors.has_value()) << error_debug(vectors.error());
  // As the result shows, entries with a missing or negative index sort as index 0 and tied entries
  // keep their order. Non-numbers are dropped, a missing embedding gives an empty vector, and six
  // vectors come back for two inputs.
  const Embeddings expected = {{0.5f, 1.0f}, {9.0f}, {8.0f}, {}, {1.5f}, {2.5f}};
  EXPECT_EQ(*vectors, expected);
  // Object keys come out sorted, "input" before "model".
  EXPECT_EQ(fixture_.requests().at(0).body, R"({"input":["one","two"],"model":"e@Q8_0"})");
}

TEST_F(EngineRequests, RefusesAnswersWithoutADataArray) {
  struct Row {
    const char* body;
    const char* display;
  };
  // JSON without a data array fails as "bad embeddings response"; a body that is not JSON fails as
  // an http decode error.
  const Row rows[] = {
      {R"({"object":"list"})", "bad embeddings response"},
      {R"({"data":{}})", "bad embeddings response"},
      {R"([1,2])", "bad embeddings response"},
      {"not json", "http: error decoding response body"},
  };
  for (const auto& row : rows) {
    fixture_.route(std::string(kEmbeddingsPath), FixtureReply{.status = 200, .body = row.body});
    auto vectors = post_engine_embeddings(connection(), http_, "e@Q8_0", std::vector<std::string>{"a"});
    ASSERT_FALSE(vectors.has_value()) << row.body;
    EXPECT_EQ(error_display(vectors.error()), row.display) << row.body;
  }
  // A 503 fails as engine_error, carrying the status and the body.
  fixture_.route(std::string(kEmbeddingsPath), FixtureReply{.status = 503, .body = "loading model"});
  auto busy = post_engine_embeddings(connection(), http_, "e@Q8_0", std::vector<std::string>{"a"});
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(error_display(busy.error()), "engine_error: 503 Service Unavailable: loading model");
}

TEST_F(EngineRequests, ATransportFailureIsAnHttpError) {
  // Nothing listens on port 1, so the transport failure surfaces with the "http" code, not
  // engine_error.
  models::EngineConnection closed{.base_url = "http://127.0.0.1:1", .key = kKey};
  auto outcome = stream_engine_chat(closed, http_, request(), [](const StreamDelta&) {}, {});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(error_code(outcome.error()), "http");
}

}  // namespace
}  // namespace orvek::providers
