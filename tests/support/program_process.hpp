// Processes seen from a test: a running copy of the program, found to kill it the way a
// crash would, and a process waited for until it is gone.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace orvek::test {

// The process running `program` whose environment names the profile at `root` through
// ORVEK_DATA_DIR, if one runs.
std::optional<pid_t> program_for_profile(const std::filesystem::path& program, const std::filesystem::path& root);

// True once no process (not even a zombie) has the pid, within a generous limit.
bool process_gone(pid_t pid);

}  // namespace orvek::test
