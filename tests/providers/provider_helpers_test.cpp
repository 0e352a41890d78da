// Error texts, provider resolution, the chat body and the previous questions.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "providers/engine_errors.hpp"
#include "providers/engine_requests.hpp"
#include "providers/previous_user_questions.hpp"
#include "providers/provider.hpp"

namespace orvek::providers {
namespace {

// The key is redacted at each place it appears only when it is at least 8 characters long; the
// 7-character key stays as it is. A status with no known phrase gets "<unknown status code>".
TEST(EngineStatusError, NamesTheStatusAndRedactsALongEnoughKey) {
  const std::string key8 = "k3y-8chr";
  auto error = engine_status_error(500, "bad key k3y-8chr, again k3y-8chr", key8);
  EXPECT_EQ(error_code(error), "engine_error");
  EXPECT_EQ(error_display(error), "engine_error: 500 Internal Server Error: bad key [redacted], again [redacted]");

  const std::string key7 = "k3y-7ch";
  EXPECT_EQ(error_display(engine_status_error(500, "bad key k3y-7ch", key7)),
            "engine_error: 500 Internal Server Error: bad key k3y-7ch");
  EXPECT_EQ(error_display(engine_status_error(599, "x", std::nullopt)), "engine_error: 599 <unknown status code>: x");
  EXPECT_EQ(status_reason_phrase(404), "Not Found");
  EXPECT_EQ(status_reason_phrase(503), "Service Unavailable");
}

// The 400-character limit covers the whole message, including the status and phrase in front of
// the engine's text.
TEST(EngineStatusError, CutsTheWholeMessageTo400Characters) {
  const auto error = engine_status_error(500, std::string(1000, 'x'), std::nullopt);
  const auto* coded = error.get<CodedError>();
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->message.size(), 400u);
  EXPECT_TRUE(coded->message.starts_with("500 Internal Server Error: xxx"));
}

// The page sees the engine's text; a log line only the status and the code and type of the
// engine's error object, whatever its text quotes.
TEST(EngineStatusError, IsLoggedByItsStatusAndTheErrorsCodeAndTypeOnly) {
  // A message of 1000 characters checks that the type is still found after a long message.
  const std::string long_message(1000, 'q');
  // Each case pairs an engine body with what the log line may show. Integer codes up to the
  // largest 64-bit unsigned value are kept. A string code, a fractional code, a 65-character type,
  // the type "my secret words", a string error or non-JSON text each leave out that part, or
  // everything but the status.
  const struct {
    long status;
    std::string body;
    std::string logged;
  } cases[] = {
      {500, R"({"error":{"code":500,"message":"Failed to parse input: 'my secret'","type":"server_error"}})",
       "500 Internal Server Error (error code 500, type server_error)"},
      // The type comes after a message of any length in the engine's body.
      {400, R"({"error":{"code":400,"message":")" + long_message + R"(","type":"invalid_request_error"}})",
       "400 Bad Request (error code 400, type invalid_request_error)"},
      {503, R"({"error":{"message":"Loading model","type":"unavailable_error"}})",
       "503 Service Unavailable (type unavailable_error)"},
      {500, R"({"error":{"code":18446744073709551615}})",
       "500 Internal Server Error (error code 18446744073709551615)"},
      {500, R"({"error":{"code":"500","type":"my secret words"}})", "500 Internal Server Error"},
      {500, R"({"error":{"code":1.5,"type":")" + std::string(65, 'a') + R"("}})", "500 Internal Server Error"},
      {500, R"({"error":"my secret"})", "500 Internal Server Error"},
      {500, "my secret, not JSON", "500 Internal Server Error"},
      {401, "", "401 Unauthorized"},
  };
  // The body is printed on failure, so the failing case can be told apart.
  for (const auto& c : cases) {
    const auto error = engine_status_error(c.status, c.body, std::nullopt);
    EXPECT_EQ(error_log_display(error), "engine_error: " + c.logged) << c.body;
  }
  // The display, unlike the log line, carries the engine's whole body after the status.
  EXPECT_EQ(error_display(engine_status_error(500, cases[0].body, std::nullopt)),
            "engine_error: 500 Internal Server Error: " + cases[0].body);
  // An error event that arrives in a stream is shown in full as JSON. Its log line keeps only the
  // code and type; an event that is a plain string is logged with no detail.
  const nlohmann::json event = {{"code", 500}, {"message", "my secret"}, {"type", "server_error"}};
  EXPECT_EQ(error_display(engine_error_event(event)), "engine_error: " + event.dump());
  EXPECT_EQ(error_log_display(engine_error_event(event)),
            "engine_error: an error event (error code 500, type server_error)");
  EXPECT_EQ(error_log_display(engine_error_event("my secret")), "engine_error: an error event");
  // Other errors are logged as they are shown.
  EXPECT_EQ(error_log_display(coded_error("busy", "a reply is running")), "busy: a reply is running");
  EXPECT_EQ(error_log_display(http_error("timeout")), "http: timeout");
}

// 500 Arabic letters of two UTF-8 bytes each are cut to 400 characters, 800 bytes, so the cut
// never splits a letter. Short text passes unchanged.
TEST(SanitizeEngineError, CountsCharactersNotBytes) {
  std::string arabic;
  for (int i = 0; i < 500; ++i) arabic += "ب";
  const std::string cut = sanitize_engine_error(arabic, std::nullopt);
  EXPECT_EQ(cut.size(), 800u);  // 400 characters of two bytes each
  EXPECT_EQ(sanitize_engine_error("short", std::nullopt), "short");
  // A key that would reappear through its own replacement is replaced once.
  EXPECT_EQ(sanitize_engine_error("[redacted]", std::string("redacted")), "[[redacted]]");
}

// A stub provider that only reports its name; its prepare, chat and embed return false or empty
// results, since only resolution is tested.
class NamedProvider final : public Provider {
 public:
  explicit NamedProvider(std::string name) : name_(std::move(name)) {}
  std::string_view provider_name() const override { return name_; }
  bool provider_prepare(std::string_view) override { return false; }
  Result<ChatOutcome> provider_chat(const ChatRequest&, const DeltaSink&, std::stop_token) override {
    return ChatOutcome{};
  }
  Result<Embeddings> provider_embed(std::string_view, std::span<const std::string>) override { return Embeddings{}; }

 private:
  std::string name_;
};

// With an empty registry, any key fails. With only the default "local", a prefix that names no
// provider stays part of the model key.
TEST(ResolveProvider, PicksTheNamedProviderOrTheDefault) {
  ProviderRegistry registry;
  EXPECT_EQ(error_display(resolve_provider(registry, "any").error()), "no provider registered");
  registry.providers["local"] = std::make_shared<NamedProvider>("local");
  registry.default_provider = "local";

  struct Row {
    const char* key;
    const char* provider;
    const char* model;
  };
  // An ASSERT inside the lambda returns from the lambda only, ending that call's rows.
  auto check = [&](const std::vector<Row>& rows) {
    for (const auto& row : rows) {
      auto resolved = resolve_provider(registry, row.key);
      ASSERT_TRUE(resolved.has_value()) << row.key;
      EXPECT_EQ(resolved->provider->provider_name(), row.provider) << row.key;
      EXPECT_EQ(resolved->model, row.model) << row.key;
    }
  };
  // No "other" provider is registered yet, so the default gets the whole key, colon included.
  check({{"other:model-x", "local", "other:model-x"}, {"qwen@Q4_K_M", "local", "qwen@Q4_K_M"}});
  registry.providers["other"] = std::make_shared<NamedProvider>("other");
  registry.providers["a"] = std::make_shared<NamedProvider>("a");
  // Once registered, the text before the first colon picks the provider and the rest, further
  // colons included, is the model; "local:" gives an empty model.
  check({{"other:model-x", "other", "model-x"}, {"a:b:c", "a", "b:c"}, {"local:", "local", ""}});

  // A default that names no registered provider fails the same way as an empty registry.
  registry.default_provider = "missing";
  EXPECT_EQ(error_display(resolve_provider(registry, "plain").error()), "no provider registered");
}

// The dump is compared whole, so key order matters; nlohmann's default object keeps keys sorted.
// The body always streams and asks for usage in the stream.
TEST(ChatRequestBody, WritesSortedKeysAndNullForNonFiniteNumbers) {
  ChatRequest request{.model = "m@Q4",
                      .messages = {{"system", "be brief"}, {"user", "مرحبا"}},
                      .temperature = std::numeric_limits<double>::quiet_NaN(),
                      .top_p = 0.9,
                      .max_tokens = 64};
  EXPECT_EQ(chat_request_body(request).dump(),
            R"({"max_tokens":64,"messages":[{"content":"be brief","role":"system"},{"content":"مرحبا","role":"user"}],)"
            R"("model":"m@Q4","stream":true,"stream_options":{"include_usage":true},"temperature":null,"top_p":0.9})");
  // Infinity becomes null as NaN did, while a finite temperature is written as it is.
  request.temperature = 0.7;
  request.top_p = std::numeric_limits<double>::infinity();
  const auto body = chat_request_body(request);
  EXPECT_EQ(body["temperature"], 0.7);
  EXPECT_TRUE(body["top_p"].is_null());
}

// A local type with role and content fields is enough for previous_user_questions, which is called
// with vectors of it.
struct Message {
  std::string role;
  std::string content;
};

// The last message, "E", is left out; of the user messages before it, A to D, the last three, B, C
// and D, are joined oldest first with newlines. An empty history or a single message gives an
// empty string.
TEST(PreviousUserQuestions, TakesTheLastThreeBeforeTheLastMessage) {
  const std::vector<Message> history = {{"user", "A"}, {"assistant", "a"}, {"user", "B"}, {"assistant", "b"},
                                        {"user", "C"}, {"assistant", "c"}, {"user", "D"}, {"user", "E"}};
  EXPECT_EQ(previous_user_questions(history), "B\nC\nD");
  EXPECT_EQ(previous_user_questions(std::vector<Message>{}), "");
  EXPECT_EQ(previous_user_questions(std::vector<Message>{{"user", "only"}}), "");
}

// Questions are trimmed, "User" does not match the user role, a blank question is skipped, and 250
// characters are cut to 200 plus an ellipsis. The last message is left out, as always.
TEST(PreviousUserQuestions, TrimsCutsAndSkipsEmptyQuestions) {
  const std::string long_question(250, 'q');
  const std::vector<Message> history = {{"user", "  first \n"}, {"User", "not a user role"}, {"user", "   "},
                                        {"user", long_question}, {"assistant", "last"}};
  EXPECT_EQ(previous_user_questions(history), "first\n" + std::string(200, 'q') + "…");
}

}  // namespace
}  // namespace orvek::providers
