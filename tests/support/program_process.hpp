// Finding a running copy of the program from a test, to kill it the way a crash would.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace orvek::test {

// The process running `program` whose environment names the profile at `root` through
// ORVEK_DATA_DIR, if one runs.
std::optional<pid_t> program_for_profile(const std::filesystem::path& program, const std::filesystem::path& root);

}  // namespace orvek::test
