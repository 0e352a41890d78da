#include "app/invoke_handler.hpp"

#include <memory>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"

namespace orvek {

std::vector<Command> command_table() {
  std::vector<Command> commands;
  return commands;
}

std::function<bool(shell::Invocation&)> invoke_handler(const shell::StateStore& store) {
  auto dispatcher = std::make_shared<const Dispatcher>(command_table(), [&store] { return app_state(store); });
  return [dispatcher](shell::Invocation& call) { return dispatcher->dispatch(call); };
}

}  // namespace orvek
