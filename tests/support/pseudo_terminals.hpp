// Pseudo-terminals made while a test watches. Opening /dev/ptmx adds an entry to /dev/pts,
// removed again when the last descriptor closes; the watch sees the addition however short
// the terminal's life. It counts those of every process of the machine, so a test asks it
// only about a short span of its own calls.
#pragma once

#include "core/unique_fd.hpp"

namespace orvek::test {

class PseudoTerminalWatch {
 public:
  PseudoTerminalWatch();

  // Whether /dev/pts could be watched; when not, made() counts nothing.
  bool watching() const { return watch_ >= 0; }
  // The pseudo-terminals made since the watch began or was last asked.
  int made();

 private:
  UniqueFd events_;
  int watch_ = -1;
};

}  // namespace orvek::test
