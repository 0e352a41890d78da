// The built-in command groups every application has: `app` and `resources`.
#include <fmt/format.h>

#include "shell/application_impl.hpp"
#include "shell/arguments.hpp"
#include "shell/refusals.hpp"

namespace orvek::shell {

Plugin app_plugin() {
  Plugin plugin{.name = "app", .commands = {}};
  plugin.commands["version"] = [](Invocation& call, Application& app) {
    call.responder->resolve(app.context().package.version_text);
  };
  plugin.commands["name"] = [](Invocation& call, Application& app) {
    call.responder->resolve(app.context().package.product_name);
  };
  plugin.commands["identifier"] = [](Invocation& call, Application& app) {
    call.responder->resolve(app.context().identifier);
  };
  return plugin;
}

Plugin resources_plugin() {
  Plugin plugin{.name = "resources", .commands = {}};
  plugin.commands["close"] = [](Invocation& call, Application& app) {
    const auto it = call.arguments.find("rid");
    if (it == call.arguments.end() || it->is_null()) {
      call.responder->reject(missing_argument_text(call.command, "rid"));
      return;
    }
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) {
      call.responder->reject(invalid_argument_text(call.command, "rid", "expected a resource id"));
      return;
    }
    const auto rid = it->get<std::uint32_t>();
    if (!app.resources().close(rid)) {
      call.responder->reject(fmt::format("resource id {} is invalid", rid));
      return;
    }
    call.responder->resolve(nullptr);
  };
  return plugin;
}

}  // namespace orvek::shell
