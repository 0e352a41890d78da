/*
 * Computes a download's rate from the bytes this attempt added, and throttles rate reports. start
 * must run before on_chunk: it sets the resume offset and the start time that every later on_chunk
 * measures against, using the injected clock.
 */
#include "models/downloads/progress.hpp"

#include <algorithm>
#include <utility>

namespace orvek::models {

double download_rate(std::uint64_t downloaded, std::uint64_t resume_offset, std::chrono::nanoseconds elapsed) {
  // A count below the resume offset reads as zero bytes received, so the unsigned subtraction
  // cannot wrap.
  const std::uint64_t received = downloaded >= resume_offset ? downloaded - resume_offset : 0;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // The 1 ms floor avoids dividing by zero: 5000 bytes after 0 s give 5,000,000 bytes per second.
  return static_cast<double>(received) / std::max(seconds, 0.001);
}

ProgressThrottle::ProgressThrottle(SteadyClock clock) : clock_(std::move(clock)) {}

void ProgressThrottle::start(std::uint64_t resume_offset) {
  resume_offset_ = resume_offset;
  stream_start_ = clock_();
  last_progress_ = stream_start_ - std::chrono::seconds(1);
}

std::optional<double> ProgressThrottle::on_chunk(std::uint64_t downloaded) {
  const auto now = clock_();
  if (now - last_progress_ < kProgressInterval) return std::nullopt;
  last_progress_ = now;
  return download_rate(downloaded, resume_offset_, now - stream_start_);
}

}  // namespace orvek::models
