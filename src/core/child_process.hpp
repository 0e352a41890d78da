// A child process owned by one handle. The handle waits only for its own pid (never
// waitpid(-1)), so it coexists with any other code that starts children. Releasing a
// handle whose child has not been reaped sends SIGKILL and leaves the reaping to a
// background thread: a release never blocks, whatever lock its owner holds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace orvek {

// How a child ended, as waitpid reported it.
struct ExitStatus {
  bool signaled = false;  // ended by a signal rather than exit()
  int value = 0;          // the exit code, or the signal number

  bool success() const { return !signaled && value == 0; }
};
// "exit status: 1", or "signal: 9 (SIGKILL)".
std::string exit_status_text(const ExitStatus& status);

struct SpawnRequest {
  std::filesystem::path program;  // run as given, never searched on PATH nor through a shell
  std::vector<std::string> arguments{};  // without the program name
  std::vector<std::string> environment{};  // complete "NAME=value" list for the child
  // The child's standard input; -1 connects it to /dev/null. Duplicated like output_fd.
  int input_fd = -1;
  // The child's standard output and error; -1 connects the stream to /dev/null. The
  // descriptor is duplicated into the child; the caller keeps its own.
  int output_fd = -1;
  // When set, the child's standard error goes here instead (-1: /dev/null), so that its
  // output can be read apart from its messages.
  std::optional<int> error_fd = std::nullopt;
  // The kernel kills the child when this program ends, however it ends (see
  // program_bound_spawn.hpp). For children that must never outlive the program.
  bool ends_with_program = false;
};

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
