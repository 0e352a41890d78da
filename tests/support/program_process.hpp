// Processes seen from a test: a running copy of the program, found to kill it the way a
// crash would, a process waited for until it is gone, and processes as records name them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/child_process.hpp"

namespace orvek::test {

// The process running `program` whose environment names the profile at `root` through
// ORVEK_DATA_DIR, if one runs.
std::optional<pid_t> program_for_profile(const std::filesystem::path& program, const std::filesystem::path& root);

// True once no process (not even a zombie) has the pid, within a generous limit.
bool process_gone(pid_t pid);

// The pid and start time of a process that has ended: what a record of a program that is
// gone holds.
std::pair<pid_t, std::uint64_t> ended_process_identity();

// The child has not exited.
bool still_runs(ChildProcess& child);

}  // namespace orvek::test
