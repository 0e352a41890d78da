// Routes each call from the page to its command by exact name: inline commands run before
// dispatch() returns, task commands on a thread of their own. Free of GTK, so tests drive
// it with their own invocations and commands.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/command.hpp"
#include "shell/invocation.hpp"

namespace orvek {

class Dispatcher {
 public:
  // Names must be unique; they are matched byte for byte (case, spaces and all).
  Dispatcher(std::vector<Command> commands, StateSource state);

  // False for a name not in the table: the call is left untouched and unanswered for the
  // shell, which answers it as unknown itself. True otherwise; the call is then answered
  // once, by the command, now (inline) or whenever its task ends (a task takes the call
  // over, leaving `call` moved from). Never waits for a task.
  bool dispatch(shell::Invocation& call) const;

 private:
  struct Table {
    std::unordered_map<std::string, Command> commands;
    StateSource state;
  };
  // Shared with running tasks, which may outlive the dispatcher.
  std::shared_ptr<const Table> table_;
};

}  // namespace orvek
