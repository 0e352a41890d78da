// The tiny chat model on the real engine: streamed chat completions, behind the key.
#include <exception>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/engine_program_arguments.hpp"
#include "support/engine_server.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

namespace orvek::test {
namespace {

// A system message and a user message with streaming on; max_tokens 8 keeps the reply short.
const nlohmann::json streamed_chat = {
    {"messages", {{{"role", "system"}, {"content", "أجب باختصار."}},
                  {{"role", "user"}, {"content", "مرحبا، كيف حالك؟"}}}},
    {"stream", true},
    {"max_tokens", 8},
    // Greedy: the same reply every time keeps the test about streaming.
    {"temperature", 0},
};

// Starts one engine server for the whole suite and shares it through static pointers. If the start
// fails, its error text is kept, and each test's SetUp fails with that text instead of starting
// another server.
class EngineChat : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    try {
      auto started = EngineServer::start(
          dir_->path(),
          program_arguments_for({.context = 2048, .threads = 2}, tiny_model(TinyModel::chat)));
      if (!started) {
        start_error_ = started.error();
        return;
      }
      // The static pointer now owns the server, which TearDownTestSuite deletes.
      server_ = started->release();
    } catch (const std::exception& error) {
      start_error_ = error.what();
    }
  }
  static void TearDownTestSuite() {
    // The server is deleted before the temporary directory it was started in.
    delete server_;
    server_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr) << start_error_; }

  static TempDir* dir_;
  static EngineServer* server_;
  static std::string start_error_;
};

TempDir* EngineChat::dir_ = nullptr;
EngineServer* EngineChat::server_ = nullptr;
std::string EngineChat::start_error_;

TEST_F(EngineChat, StreamsDataChunksThatEndWithDone) {
  std::string received;
  const auto reply = server_->client().post_json_streamed(
      "/v1/chat/completions", streamed_chat, [&](std::string_view piece) { received += piece; });
  ASSERT_EQ(reply.status, 200) << reply.error << reply.body;
  EXPECT_TRUE(reply.content_type.starts_with("text/event-stream")) << reply.content_type;
  // The streamed pieces joined together must equal the complete body.
  EXPECT_EQ(received, reply.body);

  const auto payloads = sse_data_payloads(reply.body);
  // At least one data chunk must come before the final [DONE].
  ASSERT_GE(payloads.size(), 2u) << reply.body;
  EXPECT_EQ(payloads.back(), "[DONE]");

  std::string content;
  std::optional<std::string> finish_reason;
  // Every payload except the final [DONE] must parse as a chunk without an error. Content is
  // gathered from delta.content, and finish_reason must appear exactly once.
  for (std::size_t i = 0; i + 1 < payloads.size(); ++i) {
    const auto chunk = nlohmann::json::parse(payloads[i], nullptr, false);
    ASSERT_FALSE(chunk.is_discarded()) << payloads[i];
    ASSERT_FALSE(chunk.contains("error")) << payloads[i];
    const auto& choice = chunk.at("choices").at(0);
    // The null default skips chunks that carry no content.
    if (const auto text = choice["delta"].value("content", nlohmann::json()); text.is_string()) {
      content += text.get<std::string>();
    }
    if (choice["finish_reason"].is_string()) {
      EXPECT_FALSE(finish_reason) << "a second finish_reason in " << payloads[i];
      finish_reason = choice["finish_reason"];
    }
  }
  EXPECT_FALSE(content.empty()) << reply.body;
  EXPECT_TRUE(finish_reason.has_value()) << reply.body;
  // The last chunk before [DONE] reports the generation speed the program shows.
  const auto last = nlohmann::json::parse(payloads[payloads.size() - 2]);
  EXPECT_TRUE(last["timings"]["predicted_per_second"].is_number()) << payloads[payloads.size() - 2];
}

TEST_F(EngineChat, RefusesRequestsWithoutTheRightKey) {
  struct Case {
    const char* name;
    std::optional<std::string> key;
  };
  // The wrong key has the same length as a real one. The third case sends the right key with a
  // trailing line feed, which must be refused instead of trimmed.
  for (const auto& [name, key] : {Case{"no key", std::nullopt}, Case{"wrong key", std::string(64, 'a')},
                                  Case{"key with its file's line feed", server_->key() + "\n"}}) {
    SCOPED_TRACE(name);
    const HttpClient client("127.0.0.1", server_->port(), key);
    const auto reply = client.post_json("/v1/chat/completions", streamed_chat);
    EXPECT_EQ(reply.status, 401) << reply.error << reply.body;
    // A refused request must not stream any data lines.
    EXPECT_EQ(reply.body.find("data:"), std::string::npos) << reply.body;
  }
}

TEST_F(EngineChat, TheKeyIsNeverWrittenToTheEngineLog) {
  // A successful authorised request runs first, so the log has gone through a full request before
  // it is searched for the key.
  ASSERT_EQ(server_->client().post_json("/v1/chat/completions", streamed_chat).status, 200);
  EXPECT_EQ(server_->log_text().find(server_->key()), std::string::npos);
}

}  // namespace
}  // namespace orvek::test
