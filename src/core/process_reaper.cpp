/*
 * Runs one background thread, created on first use, that polls a list of handed-over children and
 * reaps them with non-blocking waitpid. add appends under the mutex and writes to an eventfd so
 * the thread rebuilds its poll set. A readable pidfd, or a 100 ms timeout when some child has no
 * pidfd, starts the next round of collect_finished, which closes the pidfds of children it
 * removes. Destruction sets stopping_, wakes and joins the thread, and closes what is left.
 */
#include "core/process_reaper.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace orvek {

namespace {

struct Orphan {
  pid_t pid;
  int pidfd;
};

class Reaper {
 public:
  // wake_fd_ is declared before thread_, so the eventfd exists before run starts; if eventfd fails
  // it holds -1 and the thread falls back to periodic polling.
  Reaper() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this] { run(); }) {}
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;
  ~Reaper() {
    {
      std::lock_guard hold(mutex_);
      stopping_ = true;
    }
    wake();
    thread_.join();
    for (const auto& orphan : orphans_) {
      if (orphan.pidfd >= 0) close(orphan.pidfd);
    }
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  void add(pid_t pid, int pidfd) {
    {
      std::lock_guard hold(mutex_);
      orphans_.push_back(Orphan{pid, pidfd});
    }
    wake();
  }

  std::size_t pending() {
    std::lock_guard hold(mutex_);
    return orphans_.size();
  }

 private:
  void wake() {
    std::uint64_t one = 1;
    if (wake_fd_ >= 0) {
      // The result is ignored; poll only needs the counter to be non-zero.
      [[maybe_unused]] auto written = write(wake_fd_, &one, sizeof one);
    }
  }

  void run() {
    for (;;) {
      std::vector<pollfd> watched;
      // Without an eventfd nothing would wake the poll for newly added children, so the 100 ms
      // period applies as if a child lacked a pidfd.
      bool without_pidfd = wake_fd_ < 0;
      {
        std::lock_guard hold(mutex_);
        if (stopping_) return;
        collect_finished();
        if (wake_fd_ >= 0) watched.push_back(pollfd{.fd = wake_fd_, .events = POLLIN, .revents = 0});
        for (const auto& orphan : orphans_) {
          if (orphan.pidfd >= 0) {
            watched.push_back(pollfd{.fd = orphan.pidfd, .events = POLLIN, .revents = 0});
          } else {
            without_pidfd = true;
          }
        }
      }
      // Children without a pidfd are checked on a short period; the rest wake the poll.
      poll(watched.data(), watched.size(), without_pidfd ? 100 : -1);
      // Drained after every poll, whether or not it fired; the descriptor is non-blocking, so an
      // empty counter makes read fail instead of block.
      if (wake_fd_ >= 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto drained = read(wake_fd_, &count, sizeof count);
      }
    }
  }

  // Called with mutex_ held.
  void collect_finished() {
    std::erase_if(orphans_, [](const Orphan& orphan) {
      int raw = 0;
      pid_t done = waitpid(orphan.pid, &raw, WNOHANG);
      // A still running child, or an interrupted call, stays for the next round; any other error,
      // such as ECHILD, removes it.
      if (done == 0 || (done < 0 && errno == EINTR)) return false;
      if (orphan.pidfd >= 0) close(orphan.pidfd);
      return true;  // reaped, or no longer our child to wait for
    });
  }

  std::mutex mutex_;
  std::vector<Orphan> orphans_;
  bool stopping_ = false;
  int wake_fd_;
  std::thread thread_;
};

Reaper& reaper() {
  // Constructed on first use, so no thread exists until a child is handed over or pending_reaps is
  // called.
  static Reaper instance;
  return instance;
}

}  // namespace

void reap_in_background(pid_t pid, int pidfd) { reaper().add(pid, pidfd); }

std::size_t pending_reaps() { return reaper().pending(); }

}  // namespace orvek
