#include "app/invoke_handler.hpp"

#include <memory>
#include <utility>

#include "app/dispatcher.hpp"
#include "models/model_commands.hpp"

namespace orvek {

std::vector<Command> command_table() {
  std::vector<Command> commands;
  commands.push_back(inline_command("get_hardware_info", models::get_hardware_info));
  return commands;
}

std::function<bool(shell::Invocation&)> invoke_handler(StateSource state) {
  auto dispatcher = std::make_shared<const Dispatcher>(command_table(), std::move(state));
  return [dispatcher](shell::Invocation& call) { return dispatcher->dispatch(call); };
}

}  // namespace orvek
