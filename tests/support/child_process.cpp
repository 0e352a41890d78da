/*
 * Starts a test program with fork and execve, with its stdin taken from /dev/null and its stdout
 * and stderr appended to a log file, and tracks how it ended. The constructor opens the log and
 * builds the argument and environment arrays before forking. poll_exit, wait and kill_and_wait all
 * end through record, which sets reaped_, so the child is reaped once and later calls return the
 * stored result. The destructor kills and reaps a child still running.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace orvek::test {
namespace {

// Builds the null-terminated char* array execve needs; the pointers refer into `texts`, which must
// outlive the array.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& text : texts) {
    out.push_back(const_cast<char*>(text.c_str()));
  }
  out.push_back(nullptr);
  return out;
}

}  // namespace

// Entries are matched by the name before the first '='; an entry without '=' is matched on its
// whole text.
std::vector<std::string> environment_without(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    bool removed = false;
    for (const auto& unwanted : names) {
      removed = removed || name == unwanted;
    }
    if (!removed) {
      out.emplace_back(text);
    }
  }
  return out;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment,
                           const std::filesystem::path& log_file) {
  if (argv.empty()) {
    throw std::runtime_error("ChildProcess: no program");
  }
  // O_APPEND lets several children append to one shared log file.
  const int log = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) {
    throw std::runtime_error("cannot open " + log_file.string() + ": " + std::strerror(errno));
  }
  // Everything the child touches is prepared before fork: only async-signal-safe calls
  // happen between fork and exec.
  auto args = pointers(argv);
  auto env = pointers(environment);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // After setting the death signal, the parent's pid is checked again, because a parent that
    // died before prctl took effect would never deliver that signal.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
      ::_exit(126);
    }
    // Exit 126 means setting up the child failed; 127 means execve did not start the program.
    // execve takes args[0] as a path, with no PATH search.
    const int null_input = ::open("/dev/null", O_RDONLY);
    if (null_input < 0 || ::dup2(null_input, STDIN_FILENO) < 0 || ::dup2(log, STDOUT_FILENO) < 0 ||
        ::dup2(log, STDERR_FILENO) < 0) {
      ::_exit(126);
    }
    ::closefrom(3);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  // errno is saved before close() can overwrite it.
  const int fork_errno = errno;
  ::close(log);
  if (pid < 0) {
    throw std::runtime_error(std::string("fork failed: ") + std::strerror(fork_errno));
  }
  pid_ = pid;
}

ChildProcess::~ChildProcess() { kill_and_wait(); }

// A child ended by a signal is stored with exit code -1.
std::optional<std::string> ChildProcess::record(int status) {
  reaped_ = true;
  if (WIFEXITED(status)) {
    exit_code_ = WEXITSTATUS(status);
    exit_text_ = "exit code " + std::to_string(exit_code_);
  } else {
    exit_code_ = -1;
    exit_text_ = "signal " + std::to_string(WTERMSIG(status));
  }
  return exit_text_;
}

std::optional<std::string> ChildProcess::poll_exit() {
  if (reaped_) {
    return exit_text_;
  }
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child is still running.
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    return record(status);
  }
  return std::nullopt;
}

int ChildProcess::wait() {
  while (!reaped_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, 0);
    if (done == pid_) {
      record(status);
    } else if (done < 0 && errno != EINTR) {
      reaped_ = true;  // not our child any more; nothing left to reap
    }
  }
  return exit_code_;
}

void ChildProcess::kill_and_wait() {
  // Nothing is done if no child was started or it has already been reaped.
  if (pid_ <= 0 || reaped_) {
    return;
  }
  ::kill(pid_, SIGKILL);
  wait();
}

bool run_program(const std::vector<std::string>& argv, const std::filesystem::path& log_file) {
  // An empty name list keeps the whole environment of the test process.
  ChildProcess child(argv, environment_without({}), log_file);
  return child.wait() == 0;
}

}  // namespace orvek::test
