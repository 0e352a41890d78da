// The reader's confinement. Its input may be crafted to take over the PDF library; what
// then runs may still read its input and write its answer, and nothing more: no new
// privileges, no life past its parent's, limits on CPU time, memory, files and processes,
// and a system call allow-list without network, new files or other programs.
#pragma once

#include <sys/types.h>

namespace orvek::rag {

// Enters the confinement for good; to be called before any input is read. False when a
// step fails or `parent`, the process awaiting the answer, is no longer this one's parent
// (it ended before the parent-death signal was set): the reader must then end unread.
bool enter_sandbox(pid_t parent);

}  // namespace orvek::rag
