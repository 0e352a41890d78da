// Engines end with the program: closing the window, or a termination signal, stops them.
// Runs on the display that scripts/run-tests provides.
#include "app/engine_shutdown.hpp"

#include <csignal>
#include <memory>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "models/engine/lifecycle.hpp"
#include "models/engine/status.hpp"
#include "models/engine/supervisor_rig.hpp"
#include "shell/application.hpp"
#include "shell/application_impl.hpp"
#include "shell/embedded_assets.hpp"
#include "support/engine_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;
using models::EngineRole;

// Each test starts a real chat engine from the tiny model before building an application. After
// run() returns, it checks that the engine's process, its status slot and its key files are all
// gone.
class EnginesAtShutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    supervisor_ = test::make_supervisor(dir_.path() / "logs", test::engine_executable());
    models::LaunchOptions options{.model_key = "tiny-chat@F32",
                                  .model_path = test::tiny_model(test::TinyModel::chat),
                                  .context_size = 512,
                                  .threads = 2};
    auto connection = models::ensure_engine_running(*supervisor_, EngineRole::chat, options);
    ASSERT_TRUE(connection) << error_display(connection.error());
    // The slot's process is read under the slot's mutex.
    std::lock_guard hold(supervisor_->slot(EngineRole::chat).mutex);
    pid_ = supervisor_->slot(EngineRole::chat).process->child.pid();
  }

  // Builds the shell with every directory inside the temporary profile and hooks the supervisor
  // into its shutdown; the caller runs it.
  std::unique_ptr<shell::Application> application() {
    const fs::path root = dir_.path();
    auto app = shell::ApplicationBuilder(
                   shell::generate_app_context(shell::embedded_assets()),
                   shell::ShellDirectories{root / "config", root, root / "local", root / "caches", root / "logs"})
                   .build();
    EXPECT_TRUE(app.has_value()) << error_display(app.error());
    stop_engines_at_shutdown(**app, supervisor_);
    return std::move(*app);
  }

  void expect_engines_stopped() {
    EXPECT_TRUE(test::process_gone(pid_));
    EXPECT_FALSE(models::engine_status_snapshot(*supervisor_).chat.has_value());
    EXPECT_TRUE(test::directory_entries(supervisor_->keys_dir()).empty());
  }

  test::TempDir dir_;
  std::shared_ptr<models::EngineSupervisor> supervisor_;
  pid_t pid_ = -1;
};

TEST_F(EnginesAtShutdown, ClosingTheWindowStopsTheEngines) {
  auto app = application();
  // Posted to the main loop so the window closes only once run() is dispatching events; closing it
  // then makes run() return.
  app->post_to_main([&] { gtk_window_close(GTK_WINDOW(app->impl().window)); });
  app->run();
  expect_engines_stopped();
}

TEST_F(EnginesAtShutdown, ATerminationSignalStopsTheEngines) {
  auto app = application();
  app->post_to_main([] { std::raise(SIGTERM); });
  // The signal is raised from inside the loop, and run() answers 128 plus the signal number, which
  // is 143 for SIGTERM on Linux.
  EXPECT_EQ(app->run(), 128 + SIGTERM);
  expect_engines_stopped();
}

}  // namespace
}  // namespace orvek
