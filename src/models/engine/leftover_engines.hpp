// At start-up, before any engine of this run starts: ends an engine that an earlier run of
// the profile left running, and says so in the log. Started engines die with the program
// (see core/program_bound_spawn.hpp); this catches one that did not, say from a build
// without that. A process is ended only when everything its record says still holds: the
// program that started it is gone, and the pid still names the process started then
// (start time), running the recorded engine executable with the profile's key file and
// the recorded port on its command line. Anything else is left alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/engine/engine_record.hpp"

namespace orvek::models {

// What /proc shows of the process a record's pid names now.
struct ProcessFacts {
  std::optional<std::uint64_t> start_time;  // none: no such process
  std::optional<std::filesystem::path> executable;
  std::vector<std::string> arguments;
};

// The record's engine, by every test but the owner's: `keys_dir` is the profile's.
bool is_recorded_engine(const EngineRecord& record, const ProcessFacts& process,
                        const std::filesystem::path& keys_dir);

// For both roles' records in `log_dir`. Waits a few seconds at most for an ended engine to
// exit. Removes each record it has dealt with, but keeps one whose program still runs.
void end_leftover_engines(const std::filesystem::path& log_dir);

}  // namespace orvek::models
