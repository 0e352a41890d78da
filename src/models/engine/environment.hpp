// The environment an engine starts with: the program's own, without the variables that
// would hand the engine a key other than its key file, and with the executable's
// directory first in LD_LIBRARY_PATH so it finds the libraries placed beside it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvek::models {

// The program's environment as "NAME=value" entries.
std::vector<std::string> current_environment();

// `inherited` without LLAMA_API_KEY, LLAMA_ARG_API_KEY and LLAMA_ARG_API_KEY_FILE, and
// with LD_LIBRARY_PATH set to the executable's directory followed by the non-empty
// components of the inherited value (an empty component would mean the working
// directory). An executable without a directory, or one whose directory holds ":",
// leaves LD_LIBRARY_PATH as inherited.
std::vector<std::string> engine_environment(const std::filesystem::path& executable,
                                            std::vector<std::string> inherited);

}  // namespace orvek::models
