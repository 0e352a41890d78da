#include "app/run.hpp"

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "app/invoke_handler.hpp"
#include "app/profile.hpp"
#include "app/profile_startup.hpp"
#include "app/setup_app.hpp"
#include "core/environment.hpp"
#include "shell/application.hpp"
#include "shell/config_thread.hpp"
#include "shell/plugins.hpp"
#include "state/app_state.hpp"

namespace orvek {
namespace {

inline constexpr int kBuildFailureExitCode = 101;

}  // namespace

int run(int argc, char** argv) { return run(argc, argv, {}); }

int run(int argc, char** argv, const std::function<void(shell::AppContext&)>& adjust) {
  // Exits with 101 itself when the configuration thread fails.
  auto context = shell::generate_app_context_on_config_thread();
  if (adjust) adjust(context);

  // Profile errors end the process here, before any display is touched.
  const auto started = prepare_profile(context.identifier, Environment::from_process());
  if (!started) {
    fmt::print(stderr, "{}{}\n", kProfileErrorPrefix, error_display(started.error()));
    return kProfileErrorExitCode;
  }
  start_logging(*started);

  // The handler is registered before the application exists; commands reach the state
  // through the built application's store.
  auto built_app = std::make_shared<shell::Application*>(nullptr);
  auto app = shell::ApplicationBuilder(std::move(context), started->directories)
                 .arguments(argc, argv)
                 .plugin(shell::log_plugin())
                 .plugin(shell::dialog_plugin())
                 .plugin(shell::opener_plugin())
                 .setup(setup_app)
                 .invoke_handler(invoke_handler([built_app] { return app_state((*built_app)->states()); }))
                 .build();
  if (!app) {
    fmt::print(stderr, "error while building OrvekChat: {}\n", error_display(app.error()));
    return kBuildFailureExitCode;
  }
  *built_app = app->get();
  return (*app)->run();
}

}  // namespace orvek
