// Waiting for a condition in tests: polls by elapsed time, so a busy machine only makes the
// wait longer, never shorter, and the limits are generous since only a failure reaches them.
#pragma once

#include <chrono>
#include <thread>

namespace orvek::test {

// Polls `done` every `interval` until it holds or `limit` has passed; whether it held.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(60),
                std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace orvek::test
