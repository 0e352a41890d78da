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
#include <sstream>
#include <string>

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
  explicit ShellRun(std::string script, std::vector<std::string> environment = {"PATH=/usr/bin:/bin"}) {
    output_path_ = dir_.path() / "out";
    fd_ = open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    request_ = SpawnRequest{.program = "/bin/sh",
                            .arguments = {"-c", std::move(script)},
                            .environment = std::move(environment),
                            .output_fd = fd_};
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

TEST(ChildProcess, ReportsTheExitCodeAndItsText) {
  ShellRun shell("exit 3");
  ExitStatus status = shell.run();
  EXPECT_FALSE(status.signaled);
  EXPECT_EQ(status.value, 3);
  EXPECT_EQ(exit_status_text(status), "exit status: 3");
}

TEST(ChildProcess, PassesExactlyTheGivenEnvironmentAndArguments) {
  ShellRun shell("printf '%s|%s|%s' \"$ONE\" \"$HOME\" \"$0\"", {"ONE=a b", "PATH=/usr/bin:/bin"});
  EXPECT_TRUE(shell.run().success());
  EXPECT_EQ(shell.output(), "a b||/bin/sh");
}

TEST(ChildProcess, StartsWithStdinOnDevNullAndNoInheritedDescriptors) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);  // deliberately without O_CLOEXEC
  ASSERT_EQ(dup2(pipe_fds[1], 57), 57);
  ShellRun shell("readlink /proc/self/fd/0; if [ -e /proc/self/fd/57 ]; then echo leaked; else echo closed; fi");
  EXPECT_TRUE(shell.run().success());
  close(57);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_EQ(shell.output(), "/dev/null\nclosed\n");
}

TEST(ChildProcess, ReadsStandardInputFromTheGivenDescriptorWhileTheCallerKeepsIt) {
  const int input = memfd_create("input", MFD_CLOEXEC);
  ASSERT_GE(input, 0);
  ASSERT_EQ(write(input, "from the caller\n", 16), 16);
  ASSERT_EQ(lseek(input, 0, SEEK_SET), 0);
  ShellRun shell("cat; readlink /proc/self/fd/0");
  shell.take_input_from(input);
  EXPECT_TRUE(shell.run().success());
  EXPECT_EQ(fcntl(input, F_GETFD), FD_CLOEXEC);
  close(input);
  EXPECT_TRUE(shell.output().starts_with("from the caller\n/memfd:input")) << shell.output();
}

TEST(ChildProcess, StartsWithNoSignalBlockedEvenWhenTheCallerBlocksSome) {
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  ShellRun shell("grep SigBlk /proc/self/status");
  ExitStatus status = shell.run();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_TRUE(status.success());
  EXPECT_EQ(shell.output(), "SigBlk:\t0000000000000000\n");
}

TEST(ChildProcess, AProgramThatCannotRunIsASpawnError) {
  auto child = ChildProcess::spawn(SpawnRequest{.program = "/nonexistent/llama-server"});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(error_display(child.error()), "io: No such file or directory");
}

TEST(ChildProcess, TimedWaitEndsOnTimeAndKillEndsTheChild) {
  auto child = ChildProcess::spawn(SpawnRequest{.program = "/bin/sleep", .arguments = {"60"}});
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

TEST(ChildProcess, ReleasingARunningChildKillsItAndItIsReapedWithoutBlocking) {
  pid_t pid = -1;
  auto started = std::chrono::steady_clock::now();
  {
    auto child = ChildProcess::spawn(SpawnRequest{.program = "/bin/sleep", .arguments = {"60"}});
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // far less than the child's minute
  EXPECT_TRUE(eventually_gone(pid));
  EXPECT_TRUE(test::eventually([] { return pending_reaps() == 0; }));
  EXPECT_EQ(pending_reaps(), 0u);
}

TEST(ChildProcess, NeverCollectsAChildItDoesNotOwn) {
  pid_t other = -1;
  char sleep_path[] = "/bin/sleep";
  char duration[] = "0.2";
  char* argv[] = {sleep_path, duration, nullptr};
  char* envp[] = {nullptr};
  ASSERT_EQ(posix_spawn(&other, sleep_path, nullptr, nullptr, argv, envp), 0);

  for (int i = 0; i < 5; ++i) {
    auto child = ChildProcess::spawn(SpawnRequest{.program = "/bin/sleep", .arguments = {"60"}});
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

}  // namespace
}  // namespace orvek
