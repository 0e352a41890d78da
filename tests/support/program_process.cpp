/*
 * Finds and watches processes from a test: /proc is scanned to match a running program to its
 * profile, kill(pid, 0) is polled until a pid is free, and a short-lived child gives the identity
 * of a process that has ended.
 */
#include "support/program_process.hpp"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "core/process_facts.hpp"
#include "support/eventually.hpp"

namespace orvek::test {

namespace fs = std::filesystem;

std::optional<pid_t> program_for_profile(const fs::path& program, const fs::path& root) {
  const std::string wanted = "ORVEK_DATA_DIR=" + root.string();
  std::error_code ignored;
  const fs::path executable = fs::canonical(program, ignored);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only all-digit entries of /proc are processes; an exe link that cannot be read gives an
    // empty path and so no match.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (fs::read_symlink(entry.path() / "exe", ignored) != executable) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    const std::string environ{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::size_t from = 0;
    // Each environment entry ends in a NUL, and an entry matches only when it is exactly
    // ORVEK_DATA_DIR=<root>, so a longer path with that prefix does not.
    for (std::size_t at = environ.find('\0'); at != std::string::npos; at = environ.find('\0', from)) {
      if (environ.compare(from, at - from, wanted) == 0) return static_cast<pid_t>(std::stol(name));
      from = at + 1;
    }
  }
  return std::nullopt;
}

bool process_gone(pid_t pid) {
  // Signal 0 sends nothing; ESRCH means no process, zombie included, holds the pid.
  return eventually([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
}

std::pair<pid_t, std::uint64_t> ended_process_identity() {
  auto child = ChildProcess::spawn(SpawnRequest{.program = "/bin/sleep", .arguments = {"60"}});
  EXPECT_TRUE(child.has_value());
  if (!child) return {};
  // The identity is read while the child runs, then the child is killed and reaped; an unreadable
  // start time is recorded as 0.
  const std::pair<pid_t, std::uint64_t> identity{child->pid(), process_start_time(child->pid()).value_or(0)};
  (void)child->kill();
  (void)child->wait_for(std::chrono::seconds(30));
  return identity;
}

bool still_runs(ChildProcess& child) {
  auto state = child.try_wait();
  // The outer value means the query worked; an empty inner value means no exit status yet.
  return state.has_value() && !state->has_value();
}

}  // namespace orvek::test
