// Fuzz target for the parser of the engine's streamed chat answer. The first input byte
// sets how the rest is cut into pieces, as the network might cut it; whatever the bytes,
// the parser hands over only non-empty deltas, counts each, stops at "[DONE]" and fails
// only with engine_error, whose log form never quotes the engine.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "providers/chat_stream_parser.hpp"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  orvek::providers::ChatStreamParser parser;
  std::uint64_t delivered = 0;
  const orvek::providers::DeltaSink sink = [&](const orvek::providers::StreamDelta& delta) {
    require(!delta.text.empty());
    ++delivered;
  };
  while (!rest.empty()) {
    const std::string_view chunk = rest.substr(0, piece);
    rest.remove_prefix(chunk.size());
    const auto progress = parser.feed(chunk, sink);
    if (!progress) {
      require(orvek::error_code(progress.error()) == "engine_error");
      require(orvek::error_log_display(progress.error()).starts_with("engine_error: an error event"));
      return 0;
    }
    if (*progress == orvek::providers::ChatStreamParser::Progress::done) break;
  }
  require(parser.delta_count() == delivered);
  const auto outcome = orvek::providers::chat_outcome(parser, std::chrono::milliseconds(1));
  require(!outcome.tokens_per_sec || !std::isnan(*outcome.tokens_per_sec));
  require(outcome.tokens_per_sec.has_value() == (parser.predicted_per_second().has_value() || delivered > 0));
  return 0;
}
