#include "core/program_bound_spawn.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/exec_pointers.hpp"
#include "core/unique_fd.hpp"

namespace orvek {

namespace {

constexpr int kChildFailed = 127;
// Where close_range is missing (kernels before 5.9), descriptors up to here are closed one
// by one.
constexpr int kDescriptorsClosedOneByOne = 65536;

// Everything the child needs, made before vfork: until it runs the program the child lives
// in the parent's memory and makes system calls only.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  std::array<int, 3> streams;  // what becomes standard input, output and error
  pid_t parent;
  sigset_t no_signals;
};

[[noreturn]] void run_child(const ChildPlan& plan, volatile int* failure) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) {
    *failure = errno;
    ::_exit(kChildFailed);
  }
  // The program ended before the signal was set, and nobody would end this child.
  if (::getppid() != plan.parent) {
    *failure = ESRCH;
    ::_exit(kChildFailed);
  }
  for (int target = 0; target < 3; ++target) {
    const int source = plan.streams[static_cast<std::size_t>(target)];
    // dup2 onto itself would keep the close-on-exec flag.
    if (source == target ? ::fcntl(target, F_SETFD, 0) != 0 : ::dup2(source, target) < 0) {
      *failure = errno;
      ::_exit(kChildFailed);
    }
  }
  // Descriptors other threads opened without O_CLOEXEC must not leak into the child.
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    for (int fd = 3; fd < kDescriptorsClosedOneByOne; ++fd) ::close(fd);
  }
  // Handled and ignored signals start at their default action; the C library's own
  // signals, SIGKILL and SIGSTOP refuse the change and need none.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
  ::sigprocmask(SIG_SETMASK, &plan.no_signals, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  *failure = errno;
  ::_exit(kChildFailed);
}

// On the spawning thread, whose signals are all blocked, so that no handler can run in the
// child while it shares the parent's memory.
Result<pid_t> spawn_now(const SpawnRequest& request) {
  UniqueFd null_device;
  const int error_fd = request.error_fd.value_or(request.output_fd);
  if (request.input_fd < 0 || request.output_fd < 0 || error_fd < 0) {
    null_device = UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_device.valid()) return Unexpected(io_error_from_errno(errno));
  }
  const auto stream = [&](int fd) { return fd >= 0 ? fd : null_device.get(); };

  const std::string program = request.program.string();
  std::vector<std::string> argv_texts;
  argv_texts.reserve(request.arguments.size() + 1);
  argv_texts.push_back(program);
  argv_texts.insert(argv_texts.end(), request.arguments.begin(), request.arguments.end());
  const auto argv = exec_pointers(argv_texts);
  const auto envp = exec_pointers(request.environment);

  ChildPlan plan{.program = program.c_str(),
                 .argv = argv.data(),
                 .envp = envp.data(),
                 .streams = {stream(request.input_fd), stream(request.output_fd), stream(error_fd)},
                 .parent = ::getpid(),
                 .no_signals = {}};
  sigemptyset(&plan.no_signals);

  volatile int failure = 0;
  // vfork: the parent waits until the child runs the program, and a large program's memory
  // is not copied (nor counted against the commit limit) for a child that only calls exec.
  const pid_t pid = ::vfork();
  if (pid == 0) run_child(plan, &failure);
  if (pid < 0) return Unexpected(io_error_from_errno(errno));
  if (failure != 0) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return Unexpected(io_error_from_errno(failure));
  }
  return pid;
}

// The thread that starts every child bound to the program. It is never stopped: ending it
// would kill the children it started.
class SpawningThread {
 public:
  Result<pid_t> spawn(const SpawnRequest& request) {
    Job job{.request = request, .result = {}};
    std::future<Result<pid_t>> done = job.result.get_future();
    {
      std::lock_guard hold(mutex_);
      if (!started_) {
        try {
          std::thread(&SpawningThread::serve, this).detach();
        } catch (const std::system_error& failure) {
          return Unexpected(io_error_from_errno(failure.code().value()));
        }
        started_ = true;
      }
      jobs_.push_back(&job);
    }
    wake_.notify_one();
    return done.get();
  }

 private:
  struct Job {
    const SpawnRequest& request;
    std::promise<Result<pid_t>> result;
  };

  [[noreturn]] void serve() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock hold(mutex_);
        wake_.wait(hold, [this] { return !jobs_.empty(); });
        job = jobs_.front();
        jobs_.pop_front();
      }
      job->result.set_value(spawn_now(job->request));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> jobs_;
  bool started_ = false;
};

}  // namespace

Result<pid_t> spawn_bound_to_program(const SpawnRequest& request) {
  // Never destroyed: its thread waits on it until the process ends.
  static SpawningThread* const thread = new SpawningThread;
  return thread->spawn(request);
}

}  // namespace orvek
