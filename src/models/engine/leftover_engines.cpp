/*
 * For each role's record, end_leftover_engine reads and parses the file and checks the owner by
 * pid and start time. It then opens a pidfd for the recorded pid before running is_recorded_engine
 * on what /proc shows, so the checks and the SIGKILL concern one and the same process. The pidfd
 * also gives the wait, since poll reports it readable once that process has exited. A record that
 * is unreadable or whose owner still runs is kept; any other record is removed.
 */
#include "models/engine/leftover_engines.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>

#include "core/paths.hpp"
#include "core/process_facts.hpp"
#include "core/read_whole_file.hpp"
#include "core/unique_fd.hpp"
#include "models/engine/log.hpp"

namespace orvek::models {

namespace {

namespace fs = std::filesystem;

// Limit for exited_within after the SIGKILL; it only chooses which of the two messages is logged,
// and the function returns either way.
constexpr std::chrono::milliseconds kExitWait{5000};
// How /proc/<pid>/exe reads once the executable was replaced on disk (an update, say).
constexpr std::string_view kReplacedMark = " (deleted)";

// Starts at 1 so argv[0], the executable, is never read as a flag. The value must be the very next
// argument, so {"llama-server", "--port", "8081"} matches ("--port", "8081") while "--port=8081"
// does not.
bool has_argument_pair(const std::vector<std::string>& arguments, std::string_view flag, std::string_view value) {
  for (std::size_t at = 1; at + 1 < arguments.size(); ++at) {
    if (arguments[at] == flag && arguments[at + 1] == value) return true;
  }
  return false;
}

// Comparing the start time as well as the pid keeps a later, unrelated process that got the
// owner's pid from counting as the owner.
bool owner_running(const EngineRecord& record) {
  const auto start_time = process_start_time(record.owner_pid);
  return start_time && *start_time == record.owner_start_time;
}

ProcessFacts facts_of(pid_t pid) {
  return ProcessFacts{.start_time = process_start_time(pid),
                      .executable = process_executable(pid),
                      .arguments = process_arguments(pid)};
}

// A descriptor that names the process itself, not its pid: a signal sent through it never
// reaches a later process given the same pid.
UniqueFd open_process(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

bool send_kill(const UniqueFd& process) {
  return ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0) == 0;
}

// An interrupted poll is retried with whatever time is left, clamped to 0, so a signal neither
// ends the wait early nor stretches it past `limit`; any other poll error counts as not exited.
bool exited_within(const UniqueFd& process, std::chrono::milliseconds limit) {
  pollfd ready{.fd = process.get(), .events = POLLIN, .revents = 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int polled = ::poll(&ready, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (polled > 0) return true;
    if (polled == 0 || errno != EINTR) return false;
  }
}

void end_leftover_engine(const fs::path& log_dir, EngineRole role) {
  const fs::path path = engine_record_path(log_dir, role);
  // Such a path is skipped outright: the record is neither read nor removed.
  if (is_reparse_point(path)) return;
  auto text = read_whole_file(path);
  // An unreadable record stays where it is; an unparsable one is removed below without any process
  // being touched.
  if (!text) return;
  const auto record = parse_engine_record(*text);
  if (record && owner_running(*record)) {
    engine_log().info("the {} engine pid {} belongs to a copy of the program that still runs; left alone",
                      engine_role_name(role), record->pid);
    return;
  }
  const EngineRecordFile stale(path);  // dealt with, whatever follows
  if (!record) return;
  // Opened before the checks, so the checks are about the process that the signal reaches.
  const UniqueFd process = open_process(record->pid);
  if (!process.valid()) return;  // gone
  if (!is_recorded_engine(*record, facts_of(record->pid), log_dir / "keys")) {
    engine_log().info("pid {} of an earlier run's {} engine record is no longer that engine; left alone", record->pid,
                      engine_role_name(role));
    return;
  }
  if (!send_kill(process)) return;  // it ended meanwhile
  if (exited_within(process, kExitWait)) {
    engine_log().warn("ended the {} engine an earlier run left running (pid {}, port {})", engine_role_name(role),
                      record->pid, record->port);
  } else {
    engine_log().warn("killed the {} engine an earlier run left running (pid {}, port {}); it had not exited after {}s",
                      engine_role_name(role), record->pid, record->port,
                      std::chrono::duration_cast<std::chrono::seconds>(kExitWait).count());
  }
}

}  // namespace

bool is_recorded_engine(const EngineRecord& record, const ProcessFacts& process, const fs::path& keys_dir) {
  // A missing start time means no such process, and a different one means the pid was reused after
  // the record was written.
  if (!process.start_time || *process.start_time != record.start_time || !process.executable) return false;
  const std::string& executable = process.executable->native();
  const std::string& recorded = record.executable.native();
  if (executable != recorded && executable != recorded + std::string(kReplacedMark)) return false;
  // An engine's key file lies directly in the profile's keys directory.
  const std::string name = record.key_file.filename().native();
  // Example: with keys_dir "/p/keys", the key file "/p/keys/llama-chat-1.key" passes, while one in
  // a subdirectory of it or one named "other.key" fails.
  if (record.key_file.parent_path() != keys_dir || !name.starts_with("llama-") || !name.ends_with(".key")) {
    return false;
  }
  return has_argument_pair(process.arguments, "--api-key-file", record.key_file.native()) &&
         has_argument_pair(process.arguments, "--port", std::to_string(record.port));
}

void end_leftover_engines(const fs::path& log_dir) {
  end_leftover_engine(log_dir, EngineRole::chat);
  end_leftover_engine(log_dir, EngineRole::embedding);
}

}  // namespace orvek::models
