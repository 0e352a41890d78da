// The program's side of every command the page calls: the command table, and the handler
// the shell calls with each call.
#pragma once

#include <functional>
#include <vector>

#include "app/command.hpp"
#include "shell/invocation.hpp"

namespace orvek {

// The commands whose bodies are built, each with its arguments and where it runs. Every
// area adds its rows as its bodies land; a name that is not here is answered by the
// shell as an unknown command.
std::vector<Command> command_table();

// The handler the shell calls for every program command: true when the name is in the
// command table (the call is then answered by the command), false to leave the call to
// the shell. Commands read the shared state through `state` (app_state of the built
// application's store: the handler is registered before the application exists).
std::function<bool(shell::Invocation&)> invoke_handler(StateSource state);

}  // namespace orvek
