// Wall-clock time as signed milliseconds since the Unix epoch.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvek {

std::int64_t now_millis();

// Whole milliseconds of a time point since the epoch, rounded down; 0 before the epoch.
std::int64_t millis_since_epoch(std::chrono::system_clock::time_point at);

}  // namespace orvek
