// Streaming through the local provider against the same request made straight to the same
// llama-server in the same run: tokens per second delivered to the caller (ratio, target
// at least 0.98) and the first-token latency the provider adds (target under 5 ms).
//
//   build/bench/stream [rounds] [model.gguf]   (default: 5 rounds over the tiny chat model)
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "models/admission/requests.hpp"
#include "models/engine/lifecycle.hpp"
#include "providers/engine_requests.hpp"
#include "providers/engine_transport.hpp"
#include "providers/local_provider.hpp"
#include "support/engine_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

#include "timing.hpp"

namespace {

// The key names the requested model and also the symlinked file "<key>.gguf" in the temporary
// models directory.
constexpr const char* kModelKey = "bench-chat@Q8_0";
// Caps each reply's length and is printed in the summary.
constexpr std::int64_t kMaxTokens = 128;

// One request's timings; both stay zero when no content arrived.
struct Run {
  double first_token_ms = 0;
  double tokens_per_sec = 0;
};

// Both sides send this one request with fixed sampling settings, so their streams are comparable.
orvek::providers::ChatRequest bench_request() {
  return {.model = kModelKey,
          .messages = {{"system", "Answer at length."}, {"user", "Tell me a long story about the sea."}},
          .temperature = 0.0,
          .top_p = 1.0,
          .max_tokens = kMaxTokens};
}

// The rate counts from the call's start to the last content event, so it includes the first-token
// wait. For example, 100 deltas with the last at 2.0 s gives 50 tokens/s. With no content it
// returns zeros, which also avoids dividing by zero.
Run rate(Clock::time_point start, std::optional<Clock::time_point> first, Clock::time_point last,
         std::uint64_t deltas) {
  if (!first || deltas == 0) return {};
  const double seconds = std::chrono::duration<double>(last - start).count();
  return {.first_token_ms = std::chrono::duration<double, std::milli>(*first - start).count(),
          .tokens_per_sec = static_cast<double>(deltas) / seconds};
}

// The baseline: the request posted straight to the engine, content events counted by a
// plain scan of the bytes as they arrive.
Run direct_run(const orvek::models::EngineConnection& connection, const orvek::net::HttpClient& http) {
  // The request is serialized to JSON and posted to kChatCompletionsPath on the engine's own
  // connection, bypassing the provider.
  const auto body = orvek::providers::chat_request_body(bench_request()).dump();
  const auto post = orvek::providers::engine_post(connection, http, orvek::providers::kChatCompletionsPath, body);
  std::uint64_t deltas = 0;
  std::optional<Clock::time_point> first;
  Clock::time_point last;
  std::string carry;
  // The clock starts after the post is built, so only sending and streaming are timed.
  const auto start = Clock::now();
  auto ended = orvek::providers::send_engine_post(
      post, [](const orvek::providers::EngineAnswerHead&) { return true; },
      [&](std::string_view piece) {
        // carry holds the unfinished last line, so a marker split across two pieces is still
        // found.
        carry.append(piece);
        for (auto at = carry.find("\"content\":\""); at != std::string::npos; at = carry.find("\"content\":\"", at + 1)) {
          // The value starts 11 bytes past the marker; a value that begins with `"` is empty and
          // is not counted. A marker ending exactly at the end of carry has no newline after it,
          // so it stays for the next piece.
          if (at + 11 < carry.size() && carry[at + 11] != '"') {
            ++deltas;
            last = Clock::now();
            if (!first) first = last;
          }
        }
        // Everything through the last newline is dropped; carry "a\nb" keeps "b".
        const auto keep = carry.rfind('\n');
        if (keep != std::string::npos) carry.erase(0, keep + 1);
        return true;
      });
  // A failed request still returns whatever was timed, possibly zeros.
  if (!ended) fmt::print(stderr, "direct request failed: {}\n", orvek::error_display(ended.error()));
  return rate(start, first, last, deltas);
}

// Counts only content deltas, timed from just before provider_chat is called.
Run provider_run(orvek::providers::LocalProvider& provider) {
  std::uint64_t deltas = 0;
  std::optional<Clock::time_point> first;
  Clock::time_point last;
  const auto start = Clock::now();
  auto outcome = provider.provider_chat(bench_request(),
                                        [&](const orvek::providers::StreamDelta& delta) {
                                          if (delta.kind != orvek::providers::DeltaKind::content) return;
                                          ++deltas;
                                          last = Clock::now();
                                          if (!first) first = last;
                                        },
                                        {});
  if (!outcome) fmt::print(stderr, "provider request failed: {}\n", orvek::error_display(outcome.error()));
  return rate(start, first, last, deltas);
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 from atoi, which is raised to 1 round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const orvek::test::TempDir dir;
  const std::filesystem::path model = argc > 2 ? std::filesystem::path(argv[2])
                                               : orvek::test::tiny_model(orvek::test::TinyModel::chat);
  std::filesystem::create_directories(dir.path() / "models");
  std::filesystem::create_directories(dir.path() / "logs");
  // The absolute target keeps the link valid from inside the temporary directory, whatever the
  // working directory.
  std::filesystem::create_symlink(std::filesystem::absolute(model), dir.path() / "models" / (std::string(kModelKey) + ".gguf"));

  // The supervisor, the provider and the direct run all share this one client.
  auto http = std::make_shared<orvek::net::HttpClient>();
  auto supervisor = std::make_shared<orvek::models::EngineSupervisor>(dir.path() / "logs", http,
                                                                      orvek::test::engine_executable());
  auto provider = orvek::providers::new_local_provider(supervisor, http, dir.path() / "models", std::nullopt,
                                                       orvek::models::Catalog{});
  auto& engine = provider->engine();
  engine.engine_settings.lock()->config.threads = 2;  // the same engine for both sides; keep it off a busy machine's toes

  // Start the engine through the provider, then reach the very same process directly.
  fmt::print(stderr, "starting the engine...\n");
  // Its timings are discarded, so engine start-up and model loading never reach the medians.
  provider_run(*provider);
  const auto preflight = orvek::models::chat_engine_preflight(engine, kModelKey, false);
  auto connection = orvek::models::ensure_engine_running(
      *supervisor, orvek::models::EngineRole::chat,
      orvek::models::admitted_launch_options(engine, kModelKey, false, preflight));
  // Without a connection the benchmark exits with 1 before any round runs.
  if (!connection) {
    fmt::print(stderr, "engine did not start: {}\n", orvek::error_display(connection.error()));
    return 1;
  }

  std::vector<double> direct_rate, provider_rate, direct_first, provider_first;
  // Each round runs the direct request and then the provider's, back to back against the same
  // engine.
  for (int round = 0; round < rounds; ++round) {
    fmt::print(stderr, "round {} of {}\n", round + 1, rounds);
    const Run direct = direct_run(*connection, *http);
    const Run through = provider_run(*provider);
    direct_rate.push_back(direct.tokens_per_sec);
    provider_rate.push_back(through.tokens_per_sec);
    direct_first.push_back(direct.first_token_ms);
    provider_first.push_back(through.first_token_ms);
  }
  orvek::models::stop_engine(*supervisor);

  // A failed run adds zeros, which pull these medians down.
  const double direct_tps = median(direct_rate);
  const double provider_tps = median(provider_rate);
  fmt::print("rounds: {}, max_tokens: {}\n", rounds, kMaxTokens);
  fmt::print("direct:   {:.1f} tokens/s, first token {:.2f} ms\n", direct_tps, median(direct_first));
  fmt::print("provider: {:.1f} tokens/s, first token {:.2f} ms\n", provider_tps, median(provider_first));
  // Prints 0 when the direct median is 0; for example, 49 over 50 prints 0.980.
  fmt::print("ratio provider/direct: {:.3f} (target >= 0.98)\n", direct_tps > 0 ? provider_tps / direct_tps : 0.0);
  // This is a difference of medians, not a median of differences, and it can be negative.
  fmt::print("added first-token latency: {:.2f} ms (target < 5 ms)\n", median(provider_first) - median(direct_first));
  return 0;
}
