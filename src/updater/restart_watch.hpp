// The hand-over from an old program to the update that replaced it. The new program deletes
// the previous copy once its window has shown; the old one waits for that after starting it,
// and when the new program ends before, puts the previous copy back and starts it instead.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace orvek::updater {

enum class HandOver {
  confirmed,    // the new program showed its window
  rolled_back,  // it ended first; the old executable is back in place and was started
  undecided,    // neither happened within the limit; the new program is left running
};

// `child` is the new program's pid, started without being reaped by anyone else.
HandOver await_new_program(pid_t child, const std::filesystem::path& executable, std::chrono::milliseconds limit,
                           const std::function<void()>& start_again);

// The running program's window has shown: the previous copy is no longer needed.
void discard_previous_copy(const std::filesystem::path& executable);

}  // namespace orvek::updater
