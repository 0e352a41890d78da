/*
 * Reads the engine's server-sent event stream. feed appends each network chunk to one buffer, cuts
 * out complete lines and passes each one to read_line. read_line decodes a "data:" line's JSON,
 * sends reasoning then content deltas to the sink, and keeps the latest finish reason, speed and
 * completion token count. chat_outcome turns those kept values into the stream's outcome once it
 * ends.
 */
#include "providers/chat_stream_parser.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "providers/engine_errors.hpp"

namespace orvek::providers {

namespace {

constexpr std::string_view kDataPrefix = "data:";
constexpr std::string_view kDoneMarker = "[DONE]";

const nlohmann::json* member(const nlohmann::json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

// Text that is empty or not a string counts as absent, which keeps every StreamDelta's text
// non-empty.
std::optional<std::string> non_empty_text(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string text = value->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

Result<ChatStreamParser::Progress> ChatStreamParser::feed(std::string_view chunk, const DeltaSink& sink) {
  buffer_.append(chunk);
  std::size_t line_start = 0;
  Progress progress = Progress::more;
  while (true) {
    // The search skips bytes already known to hold no line feed: after a chunk "data: {" of 7
    // bytes, the next search starts at offset 7.
    const std::size_t feed_at = buffer_.find('\n', std::max(line_start, scanned_));
    if (feed_at == std::string::npos) break;
    const std::string_view line(buffer_.data() + line_start, feed_at + 1 - line_start);
    line_start = feed_at + 1;
    auto read = read_line(line, sink);
    if (!read) return read;
    if (*read == Progress::done) {
      progress = Progress::done;
      break;
    }
  }
  // Only whole lines that were read are erased. After [DONE] the remainder is kept but marked
  // scanned, so later feeds never read it.
  buffer_.erase(0, line_start);
  scanned_ = buffer_.size();
  return progress;
}

Result<ChatStreamParser::Progress> ChatStreamParser::read_line(std::string_view raw, const DeltaSink& sink) {
  const std::string decoded = lossy_utf8(raw);
  const std::string_view line = trim_unicode_whitespace(decoded);
  // Blank lines, SSE comments and other fields give more without any output.
  if (line.size() < kDataPrefix.size() || !line.starts_with(kDataPrefix)) return Progress::more;
  const std::string_view payload = trim_unicode_whitespace(line.substr(kDataPrefix.size()));
  if (payload == kDoneMarker) return Progress::done;

  // The payload is parsed without exceptions, so a malformed payload is skipped rather than
  // failing the stream.
  const nlohmann::json event = nlohmann::json::parse(payload, nullptr, false);
  if (event.is_discarded()) return Progress::more;

  if (const auto* error = member(event, "error")) return std::unexpected(engine_error_event(*error));
  std::optional<std::string> reasoning;
  std::optional<std::string> content;
  if (const auto* choices = member(event, "choices");
      choices != nullptr && choices->is_array() && !choices->empty() && choices->front().is_object()) {
    const nlohmann::json& first = choices->front();
    if (const auto* delta = member(first, "delta")) {
      reasoning = non_empty_text(member(*delta, "reasoning_content"));
      content = non_empty_text(member(*delta, "content"));
    }
    // A later string replaces an earlier finish reason, while a null leaves it unchanged.
    if (const auto* finish = member(first, "finish_reason"); finish != nullptr && finish->is_string()) {
      finish_reason_ = finish->get<std::string>();
    }
  }
  if (const auto* timings = member(event, "timings")) {
    if (const auto* speed = member(*timings, "predicted_per_second"); speed != nullptr && speed->is_number()) {
      predicted_per_second_ = speed->get<double>();
    }
  }
  if (const auto* usage = member(event, "usage")) {
    if (const auto* tokens = member(*usage, "completion_tokens")) {
      // A negative or fractional count is ignored.
      if (tokens->is_number_unsigned()) {
        completion_tokens_ = tokens->get<std::uint64_t>();
      } else if (tokens->is_number_integer() && tokens->get<std::int64_t>() >= 0) {
        completion_tokens_ = static_cast<std::uint64_t>(tokens->get<std::int64_t>());
      }
    }
  }
  if (reasoning) {
    sink(StreamDelta{.kind = DeltaKind::reasoning, .text = std::move(*reasoning)});
    ++delta_count_;
  }
  if (content) {
    sink(StreamDelta{.kind = DeltaKind::content, .text = std::move(*content)});
    ++delta_count_;
  }
  return Progress::more;
}

ChatOutcome chat_outcome(const ChatStreamParser& parser, std::chrono::nanoseconds elapsed) {
  ChatOutcome outcome;
  outcome.completion_tokens = parser.completion_tokens();
  outcome.finish_reason = parser.finish_reason();
  if (parser.predicted_per_second()) {
    outcome.tokens_per_sec = parser.predicted_per_second();
  } else if (parser.delta_count() > 0) {
    // For example, 50 tokens over 2 s gives 25. Elapsed time is floored at 1 ms, so 3 deltas in 0
    // s give 3000.
    const double tokens = static_cast<double>(parser.completion_tokens().value_or(parser.delta_count()));
    const double seconds = std::chrono::duration<double>(elapsed).count();
    outcome.tokens_per_sec = tokens / std::max(seconds, 0.001);
  }
  return outcome;
}

}  // namespace orvek::providers
