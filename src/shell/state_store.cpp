/*
 * Reports a state() call for a type that was never managed to stderr, flushes it, then aborts the
 * process.
 */
#include "shell/state_store.hpp"

#include <fmt/format.h>

namespace orvek::shell {

void StateStore::abort_missing(const std::string& type_name) {
  fmt::print(stderr, "state() called before manage() for {}\n", type_name);
  std::fflush(stderr);
  std::abort();
}

}  // namespace orvek::shell
