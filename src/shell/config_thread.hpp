// Builds the application context on its own thread with an 8 MiB stack, as start-up
// requires, and waits for it.
#pragma once

#include "shell/app_context.hpp"

namespace orvek::shell {

inline constexpr std::size_t kConfigThreadStackBytes = 8 * 1024 * 1024;
inline constexpr int kConfigThreadExitCode = 101;

// Ends the process with exit code 101 when the thread cannot be created ("unable to
// create thread with 8MiB stack: <system error>") or when building the context fails.
AppContext generate_app_context_on_config_thread();

}  // namespace orvek::shell
