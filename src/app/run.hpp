// The program's start: configuration, profile, shell, setup, window.
#pragma once

namespace orvek {

// Does not return normally: ends the process with the window's or an error's exit code.
int run(int argc, char** argv);

}  // namespace orvek
