#include "shell/main_queue.hpp"

#include <glib.h>

namespace orvek::shell {

std::shared_ptr<MainQueue> MainQueue::create() { return std::shared_ptr<MainQueue>(new MainQueue()); }

void MainQueue::post(std::function<void()> task) {
  std::lock_guard hold(mutex_);
  tasks_.push_back(std::move(task));
  if (scheduled_) return;
  scheduled_ = true;
  // The source keeps the queue alive until it has drained.
  auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, keep,
                  [](void* data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
}

int MainQueue::drain(void* data) {
  auto& self = **static_cast<std::shared_ptr<MainQueue>*>(data);
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard hold(self.mutex_);
      if (self.tasks_.empty()) {
        self.scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(self.tasks_.front());
      self.tasks_.pop_front();
    }
    task();  // outside the lock: a task may post more
  }
}

}  // namespace orvek::shell
