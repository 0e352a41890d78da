/*
 * Converts a system_clock time point to whole milliseconds since the epoch; a time before the
 * epoch gives 0, and 1999 microseconds gives 1.
 */
#include "core/clock.hpp"

namespace orvek {

std::int64_t millis_since_epoch(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  if (since.count() < 0) {
    return 0;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::int64_t now_millis() { return millis_since_epoch(std::chrono::system_clock::now()); }

}  // namespace orvek
