// A value behind a mutex that remembers a failure: when a guard is released while an
// exception unwinds through its scope, the lock is marked poisoned, and every later
// lock() reports it, so callers can answer "... lock poisoned" instead of trusting data
// that a failed update may have left half-changed.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace orvek {

template <typename T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          poisoned_(other.poisoned_),
          exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_ = true;
      }
    }

    // True when an earlier holder failed while holding the lock.
    bool poisoned() const { return poisoned_; }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), poisoned_(owner->poisoned_), exceptions_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    bool poisoned_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Blocks until the lock is free. The guard is returned even when poisoned; check poisoned().
  Guard lock() { return Guard(this); }

  // Marks the lock poisoned by hand, for a failure that was caught rather than unwound.
  void poison() {
    std::lock_guard hold(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // written only while mutex_ is held
  T value_{};
};

}  // namespace orvek
