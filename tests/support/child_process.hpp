// A child program for tests: started with a chosen environment, its standard output and
// error appended to a log file, and killed with SIGKILL and reaped when the handle goes
// away. The child also dies with the test process (PR_SET_PDEATHSIG), so a crashed or
// timed-out test leaves no engine behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvek::test {

// The environment of the test process, without the named variables.
std::vector<std::string> environment_without(const std::vector<std::string>& names);

class ChildProcess {
 public:
  // Throws std::runtime_error when the log cannot be opened or the process not created.
  // A program that cannot be executed exits with status 127.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::filesystem::path& log_file);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit description ("exit code 1", "signal 9") once the child has ended, without
  // blocking; nothing while it runs.
  std::optional<std::string> poll_exit();
  // Blocks until the child ends; its exit code, or -1 when a signal ended it.
  int wait();
  void kill_and_wait();

 private:
  std::optional<std::string> record(int status);

  int pid_ = -1;
  bool reaped_ = false;
  int exit_code_ = -1;
  std::string exit_text_;
};

// Runs a program to its end with its output in log_file; true when it exited with 0.
bool run_program(const std::vector<std::string>& argv, const std::filesystem::path& log_file);

}  // namespace orvek::test
