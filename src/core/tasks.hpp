// The program's runtime for tasks: every task gets a thread of its own, so a task that
// waits for minutes (an engine load, a download) never holds up another one. Nothing
// waits for a task; it ends with its work (the process may end first).
#pragma once

#include <functional>

#include "core/error.hpp"

namespace orvek {

// Starts `work` on a new detached thread. Fails only when the system cannot start a
// thread; `work` is then dropped without running.
Status spawn_task(std::move_only_function<void()> work);

}  // namespace orvek
