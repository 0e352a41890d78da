// What a streamed chat answer yields: its deltas, the sink that takes them, and how the
// stream ended. Apart from the provider interface so that readers of the stream need no more.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvek::providers {

enum class DeltaKind { content, reasoning };

struct StreamDelta {
  DeltaKind kind = DeltaKind::content;
  std::string text;  // never empty
};

// Called synchronously, once per delta, in stream order, on the requesting thread.
using DeltaSink = std::function<void(const StreamDelta&)>;

// The reply text is not here: the caller collects it from the deltas.
struct ChatOutcome {
  std::optional<double> tokens_per_sec;
  std::optional<std::uint64_t> completion_tokens;
  std::optional<std::string> finish_reason;  // "cancelled" when the stop token ended the stream
};

}  // namespace orvek::providers
