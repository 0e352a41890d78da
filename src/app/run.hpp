// The program's start: configuration, profile, shell, setup, window.
#pragma once

#include <functional>

#include "shell/app_context.hpp"

namespace orvek {

// Does not return normally: ends the process with the window's or an error's exit code.
int run(int argc, char** argv);

// The same with the context changed by `adjust` before anything uses it; the test builds'
// entry points use it, the program's does not.
int run(int argc, char** argv, const std::function<void(shell::AppContext&)>& adjust);

}  // namespace orvek
