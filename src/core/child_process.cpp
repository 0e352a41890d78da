/*
 * Starts a child process with posix_spawn, or through spawn_bound_to_program when the request asks
 * for that, and owns it. The child gets a clean signal state, its three standard streams
 * redirected or tied to /dev/null, and no other inherited descriptors. A pidfd, when one opens,
 * lets waits poll for the exit. The first exit status seen is cached. A child that is still
 * unwaited at release is killed and reaped, or handed to the background reaper.
 */
#include "core/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/exec_pointers.hpp"
#include "core/process_reaper.hpp"
#include "core/program_bound_spawn.hpp"

namespace orvek {

namespace {

// Any raw status that is not a signal death is decoded as an exit code.
ExitStatus decode_wait_status(int raw) {
  if (WIFSIGNALED(raw)) {
    return ExitStatus{.signaled = true, .value = WTERMSIG(raw)};
  }
  return ExitStatus{.signaled = false, .value = WEXITSTATUS(raw)};
}

int open_pidfd(pid_t pid) {
  // Called through syscall directly. A failure yields −1, and wait_for then falls back to
  // sleeping.
  long fd = syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes{};
  posix_spawn_file_actions_t actions{};
  // These flags record which objects were initialised, so the destructor destroys only those, even
  // after a failure partway through prepare.
  bool attributes_ready = false;
  bool actions_ready = false;

  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
  }

  // Returns 0 or an error number, as the posix_spawn calls do; a nonzero result stops the setup
  // where it is.
  int prepare(int input_fd, int output_fd, int error_fd) {
    if (int rc = posix_spawnattr_init(&attributes); rc != 0) return rc;
    attributes_ready = true;
    // The caller's thread may block signals (a shell that reads them from a signalfd);
    // the child starts with none blocked and every signal at its default action.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (int rc = posix_spawnattr_setsigmask(&attributes, &none); rc != 0) return rc;
    if (int rc = posix_spawnattr_setsigdefault(&attributes, &all); rc != 0) return rc;
    if (int rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        rc != 0) {
      return rc;
    }

    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return rc;
    actions_ready = true;
    // A negative descriptor means the stream is not provided; the child reads from /dev/null
    // instead.
    if (input_fd >= 0) {
      if (int rc = posix_spawn_file_actions_adddup2(&actions, input_fd, STDIN_FILENO); rc != 0) return rc;
    } else if (int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
               rc != 0) {
      return rc;
    }
    // The same rule applies to the output streams: a negative source opens /dev/null for writing.
    for (auto [source, target] : {std::pair{output_fd, STDOUT_FILENO}, std::pair{error_fd, STDERR_FILENO}}) {
      if (source >= 0) {
        if (int rc = posix_spawn_file_actions_adddup2(&actions, source, target); rc != 0) return rc;
      } else if (int rc = posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0); rc != 0) {
        return rc;
      }
    }
    // Descriptors other threads opened without O_CLOEXEC must not leak into the child.
    return posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  }
};

}  // namespace

std::string exit_status_text(const ExitStatus& status) {
  if (!status.signaled) {
    return fmt::format("exit status: {}", status.value);
  }
  // sigabbrev_np gives the name without the prefix and may return null for an unknown number.
  // Example: signal 9 gives "signal: 9 (SIGKILL)".
  const char* name = sigabbrev_np(status.value);
  return name != nullptr ? fmt::format("signal: {} (SIG{})", status.value, name)
                         : fmt::format("signal: {}", status.value);
}

Result<ChildProcess> ChildProcess::spawn(const SpawnRequest& request) {
  if (request.ends_with_program) {
    auto pid = spawn_bound_to_program(request);
    if (!pid) return Unexpected(std::move(pid.error()));
    // The pidfd may be −1 here too; the object still owns the pid.
    return ChildProcess(*pid, open_pidfd(*pid));
  }
  SpawnSetup setup;
  // Without its own descriptor, stderr goes wherever stdout goes.
  const int error_fd = request.error_fd.value_or(request.output_fd);
  if (int rc = setup.prepare(request.input_fd, request.output_fd, error_fd); rc != 0) {
    return Unexpected(io_error_from_errno(rc));
  }
  std::string program = request.program.string();
  std::vector<std::string> argv_texts;
  argv_texts.reserve(request.arguments.size() + 1);
  // argv[0] is the program path itself, followed by the request's arguments.
  argv_texts.push_back(program);
  argv_texts.insert(argv_texts.end(), request.arguments.begin(), request.arguments.end());
  auto argv = exec_pointers(argv_texts);
  auto envp = exec_pointers(request.environment);

  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, so rc is converted.
  if (int rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
      rc != 0) {
    return Unexpected(io_error_from_errno(rc));
  }
  return ChildProcess(pid, open_pidfd(pid));
}

// The moved-from object is left with pid −1 and no status, so its destructor does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The current child is killed or reaped before this object takes over the other one.
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  if (pid_ < 0) return;
  // Only a child with no collected status is killed; one already reaped is left alone, since its
  // pid may now name another process.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    // A result above 0 means the child was reaped here; a result of 0 means it is still exiting.
    if (done == 0) {
      // Still dying; the reaper collects it and closes the pidfd.
      reap_in_background(pid_, std::exchange(pidfd_, -1));
    }
  }
  if (pidfd_ >= 0) close(pidfd_);
  pid_ = -1;
  pidfd_ = -1;
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  // The cached status answers repeat calls, since waitpid would fail for a child already reaped.
  if (status_) return status_;
  int raw = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &raw, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return Unexpected(io_error_from_errno(errno));
  // 0 means the child is still running: success, with no status.
  if (done == 0) return std::optional<ExitStatus>{};
  status_ = decode_wait_status(raw);
  return status_;
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto state = try_wait();
    if (!state || state->has_value()) return state;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return std::optional<ExitStatus>{};
    if (pidfd_ >= 0) {
      pollfd entry{.fd = pidfd_, .events = POLLIN, .revents = 0};
      // Readable once the child has exited; a signal interrupting the poll just loops.
      if (poll(&entry, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) {
        return Unexpected(io_error_from_errno(errno));
      }
    } else {
      // Without a pidfd, the loop polls the status at least every 20 ms.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
  }
}

Status ChildProcess::kill() {
  // Once a status is cached the pid has been reaped, so no signal is sent.
  if (status_) return {};
  if (::kill(pid_, SIGKILL) != 0) return Unexpected(io_error_from_errno(errno));
  return {};
}

}  // namespace orvek
