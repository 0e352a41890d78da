// Children that end with the program, however it ends (a crash, SIGKILL, exit). The kernel
// sends such a child SIGKILL when its parent dies (PR_SET_PDEATHSIG, set in the child before
// it runs the program). That signal follows the *thread* that started the child, not the
// process: a child started from a task's thread would be killed when that thread ends. So
// every such child is started from one thread kept for the life of the program, and the
// child checks after setting the signal that the program had not already ended.
#pragma once

#include <sys/types.h>

#include "core/error.hpp"
#include "core/spawn_request.hpp"

namespace orvek {

// Starts the child as ChildProcess::spawn describes, from the program's spawning thread, and
// waits for it to have started: its pid, or the system's error (the program not found, say).
Result<pid_t> spawn_bound_to_program(const SpawnRequest& request);

}  // namespace orvek
