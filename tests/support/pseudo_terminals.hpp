// Pseudo-terminals made while a test watches. Opening /dev/ptmx adds an entry to /dev/pts,
// removed again when the last descriptor closes; the watch sees the addition however short
// the terminal's life. It counts those of every process of the machine: a test asks it only
// about a short span of its own calls, and the watches of the suite's tests, which open
// /dev/ptmx themselves to see that the watch works, never run at the same time.
#pragma once

#include "core/unique_fd.hpp"

namespace orvek::test {

class PseudoTerminalWatch {
 public:
  // Waits until no other watch of any test process is alive.
  PseudoTerminalWatch();

  // Whether /dev/pts could be watched; when not, made() counts nothing.
  bool watching() const { return watch_ >= 0; }
  // The pseudo-terminals made since the watch began or was last asked.
  int made();
  // Opens and closes /dev/ptmx: true when the watch works and saw that terminal made (and
  // any made before it since the watch began or was last asked).
  bool sees_a_terminal_made();

 private:
  UniqueFd turn_;  // holds the lock shared by every watch
  UniqueFd events_;
  int watch_ = -1;
};

}  // namespace orvek::test
