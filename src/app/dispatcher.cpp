/*
 * Implements Dispatcher, which builds one name-keyed table at construction and never changes it
 * afterwards. It shares that table with every task it spawns.
 */
#include "app/dispatcher.hpp"

#include <utility>

#include "core/tasks.hpp"

namespace orvek {

Dispatcher::Dispatcher(std::vector<Command> commands, StateSource state) {
  auto table = std::make_shared<Table>();
  table->state = std::move(state);
  for (Command& command : commands) {
    std::string name = command.name;
    table->commands.emplace(std::move(name), std::move(command));
  }
  // The table is published only once it is complete, so it stays immutable behind a pointer to
  // const.
  table_ = std::move(table);
}

bool Dispatcher::dispatch(shell::Invocation& call) const {
  auto found = table_->commands.find(call.command);
  if (found == table_->commands.end()) {
    return false;
  }
  const Command& command = found->second;
  if (command.runs == Runs::inline_on_caller) {
    command.run(call, table_->state);
    return true;
  }
  // The responder is copied before `call` is moved into the task, so a failed spawn can still
  // answer the call.
  std::shared_ptr<shell::Responder> responder = call.responder;
  // Capturing `table` keeps the map alive while the task runs, which is what keeps the `&command`
  // reference valid after the dispatcher is gone.
  Status spawned = spawn_task([table = table_, &command, task_call = std::move(call)] { command.run(task_call, table->state); });
  if (!spawned) {
    responder->reject(serialize_error(spawned.error()));
  }
  return true;
}

}  // namespace orvek
