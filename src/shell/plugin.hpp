// A plug-in: a named group of shell commands, called by the page as
// "plugin:<name>|<command>" once the window's access list allows it.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "shell/invocation.hpp"

namespace orvek::shell {

class Application;

// Runs on the GTK main thread; answers through call.responder, now or later.
using PluginCommand = std::function<void(Invocation& call, Application& app)>;

struct Plugin {
  std::string name;
  std::map<std::string, PluginCommand, std::less<>> commands;
};

}  // namespace orvek::shell
