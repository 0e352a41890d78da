// The time from starting a reply to its first `content` event: send_message through the
// command table (warm tiny chat model, a fresh conversation each round, no documents, no
// web) against the same messages posted straight to the same llama-server, the two
// alternating in one run. Prints both medians and what the reply adds (target under 5 ms).
//
//   build/bench/reply [rounds]   (default 20)
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/invoke_handler.hpp"
#include "chat/prompt_assembly.hpp"
#include "models/admission/requests.hpp"
#include "models/device/device.hpp"
#include "models/engine/lifecycle.hpp"
#include "providers/engine_requests.hpp"
#include "providers/engine_transport.hpp"
#include "support/engine_paths.hpp"
#include "support/reply_rig.hpp"
#include "support/tiny_model.hpp"

#include "timing.hpp"

namespace {

constexpr const char* kQuestion = "Tell me about the sea.";
// Both paths send this same question, so the program's reply and the direct request ask the engine
// for the same text.
constexpr std::int64_t kMaxTokens = 16;
// The same temperature and top_p go into the assistant row and into the direct request body, so
// both paths sample with equal settings.
constexpr double kTemperature = 0.7;
constexpr double kTopP = 0.9;

// The page: notes when the first content event arrives and when the channel ends.
class FirstContent : public orvek::shell::ChannelSink {
 public:
  // Each envelope of the channel arrives here under the mutex. Only the first content event is
  // timed, because later ones find first_ already set. The end envelope is tested before the
  // message type, so it fulfils the promise without being read as a message. Always returns true,
  // so every envelope is accepted.
  bool deliver(std::uint64_t, nlohmann::ordered_json envelope) override {
    std::lock_guard hold(mutex_);
    if (envelope.contains("end")) {
      ended_.set_value();
    } else if (!first_ && envelope["message"]["type"] == "content") {
      first_ = Clock::now();
    }
    return true;
  }
  // Returns a copy taken under the lock; it is empty when the stream ended without any content
  // event.
  std::optional<Clock::time_point> first() {
    std::lock_guard hold(mutex_);
    return first_;
  }
  // A promise's future can be taken only once, so through_the_program takes it a single time
  // before the call starts.
  std::future<void> ended() { return ended_.get_future(); }

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> first_;
  std::promise<void> ended_;
};

class Answer : public orvek::shell::Responder {
 public:
  // The resolved payload is not used; only success counts.
  void resolve(nlohmann::ordered_json) override { done.set_value(true); }
  // Prints the error and reports false, so through_the_program drops the round.
  void reject(nlohmann::ordered_json error) override {
    fmt::print(stderr, "send_message failed: {}\n", error.dump());
    done.set_value(false);
  }
  std::promise<bool> done;
};

// Milliseconds from the call to the first content event of send_message.
std::optional<double> through_the_program(const std::function<bool(orvek::shell::Invocation&)>& handler,
                                          const std::string& conversation) {
  auto page = std::make_shared<FirstContent>();
  auto answer = std::make_shared<Answer>();
  // Both futures are taken before handler runs, so the promises may be set at any point during or
  // after the call.
  auto answered = answer->done.get_future();
  auto ended = page->ended();
  orvek::shell::Invocation call{
      "send_message",
      {{"conversationId", conversation}, {"content", kQuestion}, {"onEvent", "__CHANNEL__:1"}},
      answer,
      page};
  // The clock starts right before handler, so everything the command does before its first content
  // event is counted.
  const auto start = Clock::now();
  handler(call);
  // Waits for resolve or reject, then for the channel's end. The next request therefore starts
  // only after this reply's stream is finished and does not overlap it.
  const bool ok = answered.get();
  ended.wait();
  const auto first = page->first();
  // A round counts only if the command resolved and a content event arrived; otherwise it is left
  // out of the median.
  if (!ok || !first) return std::nullopt;
  return std::chrono::duration<double, std::milli>(*first - start).count();
}

// Milliseconds from posting the same messages to the first content piece, read to its end.
std::optional<double> straight_to_the_engine(const orvek::models::EngineConnection& connection,
                                             const orvek::net::HttpClient& http, const std::string& body) {
  const auto post = orvek::providers::engine_post(connection, http, orvek::providers::kChatCompletionsPath, body);
  std::optional<Clock::time_point> first;
  std::string carry;
  const auto start = Clock::now();
  // The head callback accepts any answer head, so the body is always read.
  auto ended = orvek::providers::send_engine_post(
      post, [](const orvek::providers::EngineAnswerHead&) { return true; },
      [&](std::string_view piece) {
        // Pieces are appended to carry because a `"content":"` key can be split across two pieces.
        carry.append(piece);
        if (!first) {
          // Tries each occurrence of the 11-character key `"content":"`. A match counts only if
          // the character after it exists and is not the closing quote. So `"content":""`
          // (carry[11] is '"') is skipped, and `"content":"Hi"` (carry[11] is 'H') sets first. A
          // key at the very end of carry waits for the next piece.
          for (auto at = carry.find("\"content\":\""); at != std::string::npos;
               at = carry.find("\"content\":\"", at + 1)) {
            if (at + 11 < carry.size() && carry[at + 11] != '"') {
              first = Clock::now();
              break;
            }
          }
        }
        // Drops every complete line, which has already been scanned, and keeps the unfinished last
        // line so a split key is joined with the next piece.
        const auto keep = carry.rfind('\n');
        if (keep != std::string::npos) carry.erase(0, keep + 1);
        // Always returns true, so the stream is read to its end before the next request.
        return true;
      });
  if (!ended) {
    fmt::print(stderr, "direct request failed: {}\n", orvek::error_display(ended.error()));
    return std::nullopt;
  }
  // A stream that ended with no non-empty content is dropped.
  if (!first) return std::nullopt;
  return std::chrono::duration<double, std::milli>(*first - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // A missing count gives 20 rounds. A value of zero, a negative value or a non-numeric value
  // (atoi gives 0) is raised to 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  orvek::test::ReplyRig rig(orvek::test::engine_executable(), orvek::test::tiny_model(orvek::test::TinyModel::chat));
  auto state = rig.state;
  orvek::models::override_device_sources({});  // the reply reads this machine's memory, as it does for the user
  // A brief assistant without instructions: every round streams a few sampled tokens.
  rig.exec(
      fmt::format("INSERT INTO assistants (id, name, description, avatar, system_prompt, temperature, top_p, "
                  "max_tokens, use_knowledge, tools, is_preset, sort_order, created_at, updated_at) VALUES "
                  "('bench', 'bench', '', '', '', {}, {}, {}, 0, '[]', 0, 9, 1, 1);",
                  kTemperature, kTopP, kMaxTokens));
  // Each call makes a new conversation with the bench assistant, so a round's reply has no earlier
  // turns.
  auto new_conversation = [&] {
    auto created = orvek::commands::chat::create_conversation(state->database, std::string("bench"));
    return (*created)["id"].get<std::string>();
  };
  const auto handler = orvek::invoke_handler([state] { return state; });

  fmt::print(stderr, "starting the engine...\n");
  // This first reply is not counted. Any engine start it causes is left out of the medians, and if
  // it fails the run ends with 1.
  if (!through_the_program(handler, new_conversation())) {
    fmt::print(stderr, "the first reply failed\n");
    return 1;
  }
  // Gets the chat engine's connection with the same admitted launch options, so the direct
  // requests reach the llama-server that the reply uses.
  auto& engine = state->local_provider->engine();
  const auto preflight = orvek::models::chat_engine_preflight(engine, orvek::test::kReplyModelKey, false);
  auto connection = orvek::models::ensure_engine_running(
      *state->engine, orvek::models::EngineRole::chat,
      orvek::models::admitted_launch_options(engine, orvek::test::kReplyModelKey, false, preflight));
  if (!connection) {
    fmt::print(stderr, "engine not reachable: {}\n", orvek::error_display(connection.error()));
    return 1;
  }

  // The very messages the reply sends for this question.
  const orvek::db::ChatMessage question{.role = "user", .content = kQuestion};
  // Built from the one user message and the same max tokens as the assistant row, so the body
  // carries the messages the reply sends.
  auto prompt = orvek::chat::assemble_prompt({std::span(&question, 1), {}, {}, "", kMaxTokens, 4096, ""});
  // The body is serialised once and reused in every round.
  const std::string body = orvek::providers::chat_request_body({.model = orvek::test::kReplyModelKey,
                                                                .messages = std::move(prompt.messages),
                                                                .temperature = kTemperature,
                                                                .top_p = kTopP,
                                                                .max_tokens = kMaxTokens})
                               .dump();

  std::vector<double> direct;
  std::vector<double> program;
  for (int round = 0; round < rounds; ++round) {
    const std::string conversation = new_conversation();
    // Round 0 goes direct first and round 1 goes through the program first, and so on. Each path
    // goes first in half the rounds, so any advantage of going second is split evenly.
    const bool program_first = round % 2 == 1;
    if (program_first) {
      if (auto ms = through_the_program(handler, conversation)) program.push_back(*ms);
    }
    if (auto ms = straight_to_the_engine(*connection, *state->http_client, body)) direct.push_back(*ms);
    if (!program_first) {
      if (auto ms = through_the_program(handler, conversation)) program.push_back(*ms);
    }
  }

  // Medians are taken over the successful rounds only. Their counts are printed, so dropped rounds
  // show.
  const double direct_ms = median(direct);
  const double program_ms = median(program);
  fmt::print("rounds: {} ({} direct, {} through send_message with a first content event)\n", rounds, direct.size(),
             program.size());
  fmt::print("first content, straight to llama-server: {:.2f} ms (median)\n", direct_ms);
  fmt::print("first content, send_message:             {:.2f} ms (median)\n", program_ms);
  // For example, 23.4 ms against 20.1 ms prints an overhead of 3.30 ms and a ratio of 1.164. The
  // ratio is 0 when the direct median is not positive.
  fmt::print("overhead of the reply: {:.2f} ms (target < 5 ms), ratio {:.3f}\n", program_ms - direct_ms,
             direct_ms > 0 ? program_ms / direct_ms : 0.0);
  return 0;
}
