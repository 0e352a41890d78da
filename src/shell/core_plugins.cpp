// The built-in command groups every application has: `app` and `resources`.
#include <fmt/format.h>

#include "shell/application_impl.hpp"
#include "shell/arguments.hpp"
#include "shell/refusals.hpp"

namespace orvek::shell {

// Each command of the "app" group ignores its arguments and resolves with a field of the
// application context.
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

// "close" rejects with the argument's refusal when "rid" cannot be read, and with "resource id N
// is invalid" when the resource table returns false. Otherwise it resolves null.
Plugin resources_plugin() {
  Plugin plugin{.name = "resources", .commands = {}};
  plugin.commands["close"] = [](Invocation& call, Application& app) {
    const auto rid_or_refusal = rid_argument(call, "rid");
    if (!rid_or_refusal) {
      call.responder->reject(rid_or_refusal.error());
      return;
    }
    const auto rid = *rid_or_refusal;
    if (!app.resources().close(rid)) {
      call.responder->reject(fmt::format("resource id {} is invalid", rid));
      return;
    }
    call.responder->resolve(nullptr);
  };
  return plugin;
}

}  // namespace orvek::shell
