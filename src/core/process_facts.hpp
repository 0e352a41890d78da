// What /proc tells about one process, read to recognise a process again later: a pid alone
// may name another process by then.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

// The time the process started, in clock ticks after boot (field 22 of /proc/<pid>/stat):
// with the pid, it names one process for as long as the machine runs. None when there is
// no such process (or /proc cannot be read).
std::optional<std::uint64_t> process_start_time(pid_t pid);

// The start time within the text of a /proc/<pid>/stat file.
std::optional<std::uint64_t> start_time_in_stat(std::string_view stat);

// The program the process runs (/proc/<pid>/exe), readable for the user's own processes.
std::optional<std::filesystem::path> process_executable(pid_t pid);

// Its command line, program name first (/proc/<pid>/cmdline).
std::vector<std::string> process_arguments(pid_t pid);

}  // namespace orvek
