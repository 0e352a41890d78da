// The start-up steps between the application configuration and the shell: resolve the
// profile, clean stale staging files, prepare a development or test profile's directories,
// store the profile and start logging.
#pragma once

#include <string_view>

#include "app/profile.hpp"
#include "core/environment.hpp"
#include "core/error.hpp"
#include "shell/directories.hpp"

namespace orvek {

inline constexpr std::string_view kProfileErrorPrefix = "Orvek profile: ";
inline constexpr int kProfileErrorExitCode = 1;

struct StartedProfile {
  Profile profile;
  shell::ShellDirectories directories;  // what the shell builds the application with
};

// Resolves and prepares the profile and stores it in the profile cell. A failure is a
// profile error; nothing is stored then.
Result<StartedProfile> prepare_profile(std::string_view identifier, const Environment& env);

// The shell's log file, in its own log directory.
inline constexpr std::string_view kShellLogFileName = "orvekchat.log";

// Logging to standard output, the shell's log directory and the profile's `logs`.
void start_logging(const StartedProfile& started);

}  // namespace orvek
