// One ordered queue of work for the GTK main thread. Answers to the page and channel
// messages are posted here from any thread and run in posting order, so a worker never
// touches GTK or WebKit and a channel's messages reach the page in sequence.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace orvek::shell {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  static std::shared_ptr<MainQueue> create();

  // Thread-safe. The task runs later on the thread that runs the default GLib main context.
  void post(std::function<void()> task);

 private:
  MainQueue() = default;
  static int drain(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool scheduled_ = false;                   // guarded by mutex_
};

}  // namespace orvek::shell
