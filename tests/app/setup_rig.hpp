// A test profile set up in this process: a fresh directory, the real application (window
// not opened) built over it, and setup_app run against the real keyring and database.
// Needs the display and the D-Bus session of scripts/run-tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/invoke_handler.hpp"
#include "app/profile.hpp"
#include "app/setup_app.hpp"
#include "shell/application.hpp"
#include "shell/bridge_message.hpp"
#include "shell/embedded_assets.hpp"
#include "state/app_state.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvek::test {

// Waits until the start-up tasks that setup runs on detached threads (engine location,
// catalogue refresh) are done, so that a test sees neither the engine being located nor the
// catalogue being replaced, and they cannot race the process's teardown. `held` is the
// state as the store hands it out.
inline void wait_for_start_tasks(const std::shared_ptr<AppState>& held) {
  // The store and `held` remain; the catalogue refresh holds one more while it runs.
  eventually([&] { return held.use_count() <= 2 && held->engine->located().current(); });
}

class SetupRig {
 public:
  SetupRig() : root_(dir_.path() / "profile") {
    const ProfileLayout layout = make_profile_layout(root_, std::nullopt);
    profile_ = Profile{.kind = ProfileKind::test, .name = "test", .root = root_, .layout = layout};
    for (const auto& directory : {layout.root_dir, layout.config_dir, layout.cache_dir, layout.log_dir, layout.local_dir,
                                  layout.documents_dir, layout.models_dir, layout.engine_dir}) {
      std::filesystem::create_directories(directory);
    }
  }

  // The start-up tasks (engine location, catalogue refresh) run on detached threads; they
  // must be done before the process exits, or they race its teardown.
  ~SetupRig() { wait_for_start_tasks(); }

  void wait_for_start_tasks() {
    if (auto held = app_ ? state() : nullptr) test::wait_for_start_tasks(held);
  }

  const std::filesystem::path& root() const { return root_; }
  const Profile& profile() const { return profile_; }

  // Builds the application with the shell's data directory at `data_dir` (the root when
  // none) and runs setup.
  Status set_up(std::optional<std::filesystem::path> data_dir = std::nullopt) {
    const ProfileLayout& layout = profile_.layout;
    auto built = shell::ApplicationBuilder(shell::generate_app_context(shell::embedded_assets()),
                                           shell::ShellDirectories{layout.config_dir, data_dir.value_or(root_),
                                                                   layout.local_dir, layout.cache_dir, layout.log_dir})
                     .build();
    if (!built) return std::unexpected(built.error());
    app_ = std::move(*built);
    return setup_app_with_profile(*app_, &profile_);
  }

  // The next start on the same profile: this application ends (its state with it, once no
  // one else holds it) and a new one is set up over the same files.
  Status restart() {
    wait_for_start_tasks();
    app_.reset();
    return set_up();
  }

  shell::Application& app() { return *app_; }
  std::shared_ptr<AppState> state() const { return app_->states().try_state<AppState>(); }

  // Calls a program command as the page would; {"ok": result} or {"err": error}. Inline
  // commands answer at once; a task command is waited for.
  nlohmann::json call(const std::string& command, nlohmann::json arguments = nlohmann::json::object()) {
    auto responder = std::make_shared<Answer>();
    auto answered = responder->promise.get_future();
    shell::Invocation invocation{command, std::move(arguments), responder, nullptr};
    auto handler = invoke_handler([this] { return app_state(app_->states()); });
    if (!handler(invocation)) return {{"err", "not handled"}};
    if (answered.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return {{"err", "no answer"}};
    return answered.get();
  }

  // Calls a program command with the text the page posts to the bridge, {"cmd", "args"},
  // read as the window reads it.
  nlohmann::json call_text(std::string_view message) {
    auto parsed = shell::parse_bridge_message(message);
    if (!parsed) return {{"err", parsed.error()}};
    return call(parsed->command, std::move(parsed->arguments));
  }

 private:
  struct Answer : shell::Responder {
    std::promise<nlohmann::json> promise;
    void resolve(nlohmann::ordered_json result) override { promise.set_value({{"ok", std::move(result)}}); }
    void reject(nlohmann::ordered_json error) override { promise.set_value({{"err", std::move(error)}}); }
  };

  TempDir dir_;
  std::filesystem::path root_;
  Profile profile_;
  std::unique_ptr<shell::Application> app_;
};

// A test on a profile set up by the real setup, once its start-up tasks are done: until then
// the catalogue refresh may replace the catalogue, and use the connection (opened without
// SQLite's own mutex) behind the test's back.
class SetUpProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto done = rig.set_up();
    ASSERT_TRUE(done.has_value()) << error_debug(done.error());
    rig.wait_for_start_tasks();
    state = rig.state();
  }

  SetupRig rig;
  std::shared_ptr<AppState> state;
};

}  // namespace orvek::test
