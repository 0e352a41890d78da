// No engine process outlives the program: when the application shuts down (the window
// closes, or SIGTERM or SIGINT arrives) both engines are stopped, and a launch still in
// progress gives up its child.
#pragma once

#include <memory>

#include "models/engine/supervisor.hpp"
#include "shell/application.hpp"

namespace orvek {

void stop_engines_at_shutdown(shell::Application& app, std::shared_ptr<models::EngineSupervisor> supervisor);

}  // namespace orvek
