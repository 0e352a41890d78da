// The application on a real display (scripts/run-tests provides Xvfb): setup before the
// window, the window's compiled-in properties, and the shut-down hook.
#include <csignal>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "shell/application.hpp"
#include "shell/application_impl.hpp"
#include "shell/embedded_assets.hpp"
#include "support/temp_dir.hpp"

namespace orvek::shell {
namespace {

// Each test gets a fresh temporary directory, and builder() places config, data, local, caches and
// logs under it.
class WindowTest : public ::testing::Test {
 protected:
  ApplicationBuilder builder() {
    const auto root = dir_.path();
    return ApplicationBuilder(generate_app_context(embedded_assets()),
                              ShellDirectories{root / "config", root, root / "local", root / "caches", root / "logs"});
  }
  test::TempDir dir_;
};

// A setup hook that fails makes run() return 101 and print the error; the window is never created,
// yet the shutdown hooks still run.
TEST_F(WindowTest, FailedSetupStopsBeforeAnyWindowWithExitCode101) {
  bool window_existed = true;
  int shutdowns = 0;
  auto app = builder()
                 .setup([&](Application& app) -> Status {
                   // This records whether the window existed at the moment setup ran.
                   window_existed = app.impl().window != nullptr;
                   return std::unexpected(message_error("no database"));
                 })
                 .on_shutdown([&] { ++shutdowns; })
                 .build();
  ASSERT_TRUE(app.has_value()) << error_display(app.error());
  testing::internal::CaptureStderr();
  const int code = (*app)->run();
  const auto printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_EQ(printed, "Failed to setup app: error encountered during setup hook: no database\n");
  EXPECT_FALSE(window_existed);
  EXPECT_EQ((*app)->impl().window, nullptr);
  EXPECT_EQ(shutdowns, 1);
}

TEST_F(WindowTest, MainWindowHasItsTitleSizeAndIcon) {
  bool setup_ran = false;
  auto app = builder().setup([&](Application&) -> Status { setup_ran = true; return {}; }).build();
  ASSERT_TRUE(app.has_value()) << error_display(app.error());
  Application& application = **app;
  std::string title;
  int width = 0, height = 0;
  bool has_icon = false;
  // The posted task runs inside the loop once the window exists; exit(0) then ends run() with 0.
  application.post_to_main([&] {
    GtkWindow* window = GTK_WINDOW(application.impl().window);
    title = gtk_window_get_title(window);
    gtk_window_get_default_size(window, &width, &height);
    has_icon = gtk_window_get_icon(window) != nullptr;
    application.exit(0);
  });
  EXPECT_EQ(application.run(), 0);
  EXPECT_TRUE(setup_ran);
  EXPECT_EQ(title, "Orvek | أورفيك");
  EXPECT_EQ(width, 1200);
  EXPECT_EQ(height, 800);
  EXPECT_TRUE(has_icon);
}

TEST_F(WindowTest, TerminationSignalsEndTheLoopAndRunShutdownHooksOnce) {
  for (const int signal : {SIGTERM, SIGINT}) {
    int shutdowns = 0;
    auto app = builder().on_shutdown([&] { ++shutdowns; }).build();
    ASSERT_TRUE(app.has_value());
    (*app)->add_shutdown_hook([&] { shutdowns += 10; });
    (*app)->post_to_main([signal] { std::raise(signal); });
    // The exit code is 128 plus the signal number: 143 for SIGTERM (15) and 130 for SIGINT (2).
    EXPECT_EQ((*app)->run(), 128 + signal);
    // 11 = 1 from the builder's hook + 10 from the added hook, so each ran exactly once.
    EXPECT_EQ(shutdowns, 11) << signal;
  }
}

TEST_F(WindowTest, DuplicatePluginFailsTheBuild) {
  // The builder already registers a plugin named "app", so adding it again must fail build().
  auto app = builder().plugin(Plugin{.name = "app", .commands = {}}).build();
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(error_display(app.error()), "shell: plugin app is already registered");
}

}  // namespace
}  // namespace orvek::shell

namespace orvek::shell {
namespace {

TEST_F(WindowTest, AutomationIsAllowedOnlyWithTheVariable) {
  for (const char* value : {static_cast<const char*>(nullptr), "0", "true", "1"}) {
    if (value == nullptr) {
      unsetenv(kAutomationVariable);
    } else {
      setenv(kAutomationVariable, value, 1);
    }
    auto app = builder().build();
    ASSERT_TRUE(app.has_value());
    // Only the exact text "1" allows automation; being unset, "0" or "true" do not.
    const bool expected = value != nullptr && std::string_view(value) == "1";
    EXPECT_EQ(webkit_web_context_is_automation_allowed((*app)->impl().web_context) != FALSE, expected)
        << (value ? value : "unset");
  }
  // Unset afterwards so later tests in the process do not inherit the variable.
  unsetenv(kAutomationVariable);
}

}  // namespace
}  // namespace orvek::shell
