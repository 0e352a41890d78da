/*
 * Counts pseudo-terminals made, through an inotify watch on /dev/pts, with an exclusive flock on
 * one shared file held for the watch's whole life so that only one watch runs at a time across
 * test processes.
 */
#include "support/pseudo_terminals.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>

#include <cerrno>
#include <cstddef>

namespace orvek::test {

PseudoTerminalWatch::PseudoTerminalWatch()
    : turn_(::open("/tmp/orvekchat-pseudo-terminal-watch.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
  // Retried while a signal interrupts it; the lock goes when turn_ is closed.
  while (turn_.valid() && ::flock(turn_.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  events_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (events_.valid()) watch_ = ::inotify_add_watch(events_.get(), "/dev/pts", IN_CREATE);
}

int PseudoTerminalWatch::made() {
  int count = 0;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(events_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // The descriptor is nonblocking, so this drains the queue and stops at the first empty read.
    if (got <= 0) return count;  // EAGAIN: nothing more is queued
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      count += (event->mask & IN_CREATE) != 0 ? 1 : 0;
      // Each record is its header followed by len bytes of name.
      at += sizeof(inotify_event) + event->len;
    }
  }
}

bool PseudoTerminalWatch::sees_a_terminal_made() {
  if (!watching() || !UniqueFd(::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC)).valid()) return false;
  return made() >= 1;
}

}  // namespace orvek::test
