#include "core/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/process_reaper.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace orvek {
namespace {

using namespace std::chrono_literals;

// Runs `script` under /bin/sh with its output in a file, waits for it and returns the output.
class ShellRun {
 public:
  explicit ShellRun(std::string script, std::vector<std::string> environment = {"PATH=/usr/bin:/bin"},
                    bool ends_with_program = false) {
    output_path_ = dir_.path() / "out";
    fd_ = open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    request_ = SpawnRequest{.program = "/bin/sh",
                            .arguments = {"-c", std::move(script)},
                            .environment = std::move(environment),
                            .output_fd = fd_,
                            .ends_with_program = ends_with_program};
  }
  ~ShellRun() { close(fd_); }

  void take_input_from(int fd) { request_.input_fd = fd; }

  ExitStatus run() {
    auto child = ChildProcess::spawn(request_);
    EXPECT_TRUE(child.has_value());
    auto status = child->wait_for(30s);
    EXPECT_TRUE(status.has_value() && status->has_value());
    return **status;
  }
  std::string output() const {
    std::ifstream in(output_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  test::TempDir dir_;
  std::filesystem::path output_path_;
  int fd_ = -1;
  SpawnRequest request_;
};

bool process_exists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// True once the pid has disappeared entirely (reaped, not a zombie), within a generous limit.
bool eventually_gone(pid_t pid) {
  return test::eventually([&] { return !process_exists(pid); });
}

// Every child starts alike, whether it is bound to the program's life or not.
class SpawnedChild : public ::testing::TestWithParam<bool> {
 protected:
  bool bound() const { return GetParam(); }
  ShellRun shell_run(std::string script, std::vector<std::string> environment = {"PATH=/usr/bin:/bin"}) const {
    return ShellRun(std::move(script), std::move(environment), bound());
  }
  SpawnRequest sleep_request(std::string seconds) const {
    return SpawnRequest{.program = "/bin/sleep", .arguments = {std::move(seconds)}, .ends_with_program = bound()};
  }
};

INSTANTIATE_TEST_SUITE_P(BothWays, SpawnedChild, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "EndingWithTheProgram" : "Plain"; });

TEST_P(SpawnedChild, ReportsTheExitCodeAndItsText) {
  ShellRun shell = shell_run("exit 3");
  ExitStatus status = shell.run();
  EXPECT_FALSE(status.signaled);
  EXPECT_EQ(status.value, 3);
  EXPECT_EQ(exit_status_text(status), "exit status: 3");
}

TEST_P(SpawnedChild, PassesExactlyTheGivenEnvironmentAndArguments) {
  ShellRun shell = shell_run("printf '%s|%s|%s' \"$ONE\" \"$HOME\" \"$0\"", {"ONE=a b", "PATH=/usr/bin:/bin"});
  EXPECT_TRUE(shell.run().success());
  EXPECT_EQ(shell.output(), "a b||/bin/sh");
}

TEST_P(SpawnedChild, StartsWithStdinOnDevNullAndNoInheritedDescriptors) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);  // deliberately without O_CLOEXEC
  ASSERT_EQ(dup2(pipe_fds[1], 57), 57);
  ShellRun shell =
      shell_run("readlink /proc/self/fd/0; if [ -e /proc/self/fd/57 ]; then echo leaked; else echo closed; fi");
  EXPECT_TRUE(shell.run().success());
  close(57);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_EQ(shell.output(), "/dev/null\nclosed\n");
}

TEST_P(SpawnedChild, ReadsStandardInputFromTheGivenDescriptorWhileTheCallerKeepsIt) {
  const int input = memfd_create("input", MFD_CLOEXEC);
  ASSERT_GE(input, 0);
  ASSERT_EQ(write(input, "from the caller\n", 16), 16);
  ASSERT_EQ(lseek(input, 0, SEEK_SET), 0);
  ShellRun shell = shell_run("cat; readlink /proc/self/fd/0");
  shell.take_input_from(input);
  EXPECT_TRUE(shell.run().success());
  EXPECT_EQ(fcntl(input, F_GETFD), FD_CLOEXEC);
  close(input);
  EXPECT_TRUE(shell.output().starts_with("from the caller\n/memfd:input")) << shell.output();
}

TEST_P(SpawnedChild, StartsWithNoSignalBlockedEvenWhenTheCallerBlocksSome) {
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  ShellRun shell = shell_run("grep SigBlk /proc/self/status");
  ExitStatus status = shell.run();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_TRUE(status.success());
  EXPECT_EQ(shell.output(), "SigBlk:\t0000000000000000\n");
}

TEST_P(SpawnedChild, StartsWithNoSignalIgnoredEvenWhenTheCallerIgnoresSome) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR2, &ignore, &previous), 0);
  ShellRun shell = shell_run("grep SigIgn /proc/self/status");
  ExitStatus status = shell.run();
  sigaction(SIGUSR2, &previous, nullptr);
  EXPECT_TRUE(status.success());
  // Only the caller's choice is looked at: the C library's posix_spawn leaves its own two
  // internal signals (32 and 33) ignored in the children it starts.
  const std::string output = shell.output();
  ASSERT_TRUE(output.starts_with("SigIgn:\t")) << output;
  const unsigned long long ignored = std::stoull(output.substr(8), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGUSR2 - 1)), 0u) << output;
}

TEST_P(SpawnedChild, AProgramThatCannotRunIsASpawnError) {
  auto child = ChildProcess::spawn(
      SpawnRequest{.program = "/nonexistent/llama-server", .ends_with_program = bound()});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(error_display(child.error()), "io: No such file or directory");
}

TEST_P(SpawnedChild, TimedWaitEndsOnTimeAndKillEndsTheChild) {
  auto child = ChildProcess::spawn(sleep_request("60"));
  ASSERT_TRUE(child.has_value());
  auto running = child->wait_for(50ms);
  ASSERT_TRUE(running.has_value());
  EXPECT_FALSE(running->has_value());
  auto polled = child->try_wait();
  ASSERT_TRUE(polled.has_value());
  EXPECT_FALSE(polled->has_value());

  ASSERT_TRUE(child->kill().has_value());
  auto ended = child->wait_for(10s);
  ASSERT_TRUE(ended.has_value() && ended->has_value());
  EXPECT_TRUE((*ended)->signaled);
  EXPECT_EQ(exit_status_text(**ended), "signal: 9 (SIGKILL)");
  EXPECT_TRUE(child->reaped());
  EXPECT_TRUE(child->kill().has_value());  // no signal goes to a pid that may be reused
}

TEST_P(SpawnedChild, ReleasingARunningChildKillsItAndItIsReapedWithoutBlocking) {
  pid_t pid = -1;
  auto started = std::chrono::steady_clock::now();
  {
    auto child = ChildProcess::spawn(sleep_request("60"));
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // far less than the child's minute
  EXPECT_TRUE(eventually_gone(pid));
  EXPECT_TRUE(test::eventually([] { return pending_reaps() == 0; }));
  EXPECT_EQ(pending_reaps(), 0u);
}

TEST_P(SpawnedChild, NeverCollectsAChildItDoesNotOwn) {
  pid_t other = -1;
  char sleep_path[] = "/bin/sleep";
  char duration[] = "0.2";
  char* argv[] = {sleep_path, duration, nullptr};
  char* envp[] = {nullptr};
  ASSERT_EQ(posix_spawn(&other, sleep_path, nullptr, nullptr, argv, envp), 0);

  for (int i = 0; i < 5; ++i) {
    auto child = ChildProcess::spawn(sleep_request("60"));
    ASSERT_TRUE(child.has_value());
  }  // each released running, some through the background reaper
  // Once `other` has exited and the reaper has nothing left to collect, it had every chance
  // to take the wrong child.
  EXPECT_TRUE(test::eventually([&] {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == other &&
           pending_reaps() == 0;
  }));

  int raw = 0;
  ASSERT_EQ(waitpid(other, &raw, 0), other);  // still ours to collect
  EXPECT_TRUE(WIFEXITED(raw));
}

// The kernel's parent-death signal follows the thread that started a child, so a task's
// thread that ends must not take the children it asked for with it.
TEST(ChildEndingWithTheProgram, OutlivesTheThreadThatAskedForIt) {
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  std::optional<ChildProcess> child;
  pid_t asking_thread = 0;
  std::thread([&] {
    asking_thread = gettid();
    auto started = ChildProcess::spawn(SpawnRequest{.program = "/bin/sh",
                                                    .arguments = {"-c", "read line; exit 3"},
                                                    .input_fd = input[0],
                                                    .ends_with_program = true});
    if (started) child.emplace(std::move(*started));
  }).join();
  close(input[0]);
  ASSERT_TRUE(child.has_value());
  // Gone from the process's task list, the thread has been through everything its end does.
  const std::string task = "/proc/self/task/" + std::to_string(asking_thread);
  ASSERT_TRUE(test::eventually([&] { return access(task.c_str(), F_OK) != 0; }));

  ASSERT_EQ(write(input[1], "go\n", 3), 3);
  close(input[1]);
  auto status = child->wait_for(30s);
  ASSERT_TRUE(status.has_value() && status->has_value());
  EXPECT_EQ(exit_status_text(**status), "exit status: 3");
}

}  // namespace
}  // namespace orvek
