// Runs the system tar program with a fixed argument list: found on the search path,
// started without a shell, standard input on nothing, its output and messages collected.
#pragma once

#include <string>
#include <vector>

#include "core/child_process.hpp"
#include "core/error.hpp"

namespace orvek::models {

struct TarRun {
  ExitStatus status;
  std::string output;  // standard output (invalid UTF-8 replaced)
  std::string errors;  // standard error, kept apart so it never reads as a listing line
};

// Waits for tar to end. Failing to find or start it is the input/output error.
Result<TarRun> run_tar(const std::vector<std::string>& arguments);

}  // namespace orvek::models
