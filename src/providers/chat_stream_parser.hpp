// The engine's streamed chat answer (server-sent events) cut into lines and read as they
// arrive: content and reasoning deltas, the finish reason, the speed and token figures.
// Lines are cut out of one growing buffer and each line is read once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "providers/chat_stream.hpp"

namespace orvek::providers {

class ChatStreamParser {
 public:
  enum class Progress { more, done };

  // Reads every complete line of `chunk` (with what came before); calls `sink` for each
  // delta, reasoning before content within an event. done after a "[DONE]" line, whose
  // following bytes are left unread. An event carrying "error" fails with engine_error.
  Result<Progress> feed(std::string_view chunk, const DeltaSink& sink);

  std::uint64_t delta_count() const { return delta_count_; }
  const std::optional<std::string>& finish_reason() const { return finish_reason_; }
  std::optional<double> predicted_per_second() const { return predicted_per_second_; }
  std::optional<std::uint64_t> completion_tokens() const { return completion_tokens_; }

 private:
  Result<Progress> read_line(std::string_view line, const DeltaSink& sink);

  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
  std::uint64_t delta_count_ = 0;
  std::optional<std::string> finish_reason_;
  std::optional<double> predicted_per_second_;
  std::optional<std::uint64_t> completion_tokens_;
};

// The outcome of a finished stream: the engine's speed when it gave one; else, once any
// delta arrived, the completion tokens (or the deltas) per second since `elapsed` began.
ChatOutcome chat_outcome(const ChatStreamParser& parser, std::chrono::nanoseconds elapsed);

}  // namespace orvek::providers
