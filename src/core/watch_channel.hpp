// A value that many threads can wait on: publishing a new value wakes every waiter, and a
// waiter sees the latest value, not each one published.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

namespace orvek {

template <typename T>
class WatchChannel {
 public:
  explicit WatchChannel(T initial) : value_(std::move(initial)) {}
  WatchChannel(const WatchChannel&) = delete;
  WatchChannel& operator=(const WatchChannel&) = delete;

  void publish(T value) {
    {
      std::lock_guard hold(mutex_);
      value_ = std::move(value);
    }
    changed_.notify_all();
  }

  T current() const {
    std::lock_guard hold(mutex_);
    return value_;
  }

  // Waits until `accept(value)` holds, the deadline passes or a stop is requested;
  // returns the value seen last.
  template <typename Predicate>
  T wait_until(Predicate accept, std::chrono::steady_clock::time_point deadline, std::stop_token stop = {}) const {
    std::unique_lock hold(mutex_);
    changed_.wait_until(hold, stop, deadline, [&] { return accept(value_); });
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  T value_;
};

}  // namespace orvek
