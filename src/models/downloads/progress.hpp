// Progress of one download attempt: the mean rate of the bytes this attempt received, and
// the throttle that lets at most one progress event out per 250 ms while the body streams.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace orvek::models {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::milliseconds kProgressInterval{250};

// (downloaded − resume_offset) / max(elapsed in seconds, 0.001): bytes kept from an earlier
// attempt do not count.
double download_rate(std::uint64_t downloaded, std::uint64_t resume_offset, std::chrono::nanoseconds elapsed);

class ProgressThrottle {
 public:
  explicit ProgressThrottle(SteadyClock clock);

  // The body starts now, continuing a part file of `resume_offset` bytes. The first chunk
  // always reports: the last report counts as one second before the start.
  void start(std::uint64_t resume_offset);

  // After a chunk brought the part file to `downloaded` bytes: the rate to report when at
  // least 250 ms passed since the last report (which is then now), else nothing.
  std::optional<double> on_chunk(std::uint64_t downloaded);

 private:
  SteadyClock clock_;
  std::uint64_t resume_offset_ = 0;
  std::chrono::steady_clock::time_point stream_start_{};
  std::chrono::steady_clock::time_point last_progress_{};
};

}  // namespace orvek::models
