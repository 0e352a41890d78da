// A child process owned by one handle. The handle waits only for its own pid (never
// waitpid(-1)), so it coexists with any other code that starts children. Releasing a
// handle whose child has not been reaped sends SIGKILL and leaves the reaping to a
// background thread: a release never blocks, whatever lock its owner holds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/spawn_request.hpp"

namespace orvek {

// How a child ended, as waitpid reported it.
struct ExitStatus {
  bool signaled = false;  // ended by a signal rather than exit()
  int value = 0;          // the exit code, or the signal number

  bool success() const { return !signaled && value == 0; }
};
// "exit status: 1", or "signal: 9 (SIGKILL)".
std::string exit_status_text(const ExitStatus& status);

class ChildProcess {
 public:
  // Starts the child with the requested standard streams, every inherited descriptor above 2
  // closed, an empty signal mask and default signal dispositions. The error carries the
  // system's text.
  static Result<ChildProcess> spawn(const SpawnRequest& request);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // True once the exit status has been collected; the pid may then belong to another process.
  bool reaped() const { return status_.has_value(); }

  // Without blocking: the exit status when the child has ended, nothing while it runs.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits at most `limit` for the child to end: its exit status, or nothing on time-out.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);
  // Sends SIGKILL unless the child has already been reaped.
  Status kill();

 private:
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  void release();

  pid_t pid_ = -1;
  int pidfd_ = -1;  // -1 when the kernel offers no pidfd; timed waits then poll
  std::optional<ExitStatus> status_;
};

}  // namespace orvek
