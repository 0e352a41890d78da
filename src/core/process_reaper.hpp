// Collects the exit status of children their owners gave up waiting for, so that a child
// stuck in the kernel after SIGKILL neither blocks its owner nor stays a zombie once it
// finally ends. One thread serves the whole process; it waits on the given pids only.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace orvek {

// Takes over `pid` (already sent SIGKILL) and its pidfd (closed once reaped; -1 when
// there is none). Never blocks.
void reap_in_background(pid_t pid, int pidfd);

// Children handed over and not yet reaped.
std::size_t pending_reaps();

}  // namespace orvek
