// A value behind a read-write lock: many readers at once or one writer. For data that is
// read often and replaced now and then (the model catalogue). A failed writer does not
// poison it: the replacement is the writer's last step, so a reader only ever sees the
// old value or the new one.
#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace orvek {

template <typename T>
class SharedGuarded {
 public:
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class SharedGuarded;
    ReadGuard(std::shared_lock<std::shared_mutex> lock, const T& value) : lock_(std::move(lock)), value_(&value) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  class WriteGuard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class SharedGuarded;
    WriteGuard(std::unique_lock<std::shared_mutex> lock, T& value) : lock_(std::move(lock)), value_(&value) {}
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
  };

  SharedGuarded() = default;
  explicit SharedGuarded(T value) : value_(std::move(value)) {}
  SharedGuarded(const SharedGuarded&) = delete;
  SharedGuarded& operator=(const SharedGuarded&) = delete;

  // Blocks while a writer holds the lock.
  ReadGuard read() const { return ReadGuard(std::shared_lock(mutex_), value_); }
  // Nothing when a writer holds the lock right now; never blocks.
  std::optional<ReadGuard> try_read() const {
    std::shared_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
      return std::nullopt;
    }
    return ReadGuard(std::move(lock), value_);
  }
  // Blocks until every reader and writer has let go.
  WriteGuard write() { return WriteGuard(std::unique_lock(mutex_), value_); }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace orvek
