// The desktop application: built from the AppContext with its directories, plug-ins,
// setup hook and command handler, it runs setup, opens window `main` over the embedded
// page and runs the GTK main loop until the window closes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "shell/app_context.hpp"
#include "shell/directories.hpp"
#include "shell/invocation.hpp"
#include "shell/main_queue.hpp"
#include "shell/plugin.hpp"
#include "shell/resource_table.hpp"
#include "shell/state_store.hpp"

namespace orvek::shell {

// The program's command handler: true when it knows the command (and will answer it),
// false to let the shell refuse it as unknown.
using InvokeHandler = std::function<bool(Invocation&)>;
using SetupHook = std::function<Status(Application&)>;
using ShutdownHook = std::function<void()>;
// Runs once, when the window's page has first finished loading.
using WindowShownHook = std::function<void()>;
// Runs in the old program after a restart started the new one (`child`, not reaped by
// anyone else); `start_again` starts the executable once more, unwatched.
using RestartWatch = std::function<void(pid_t child, const std::function<void()>& start_again)>;

// Environment switch that lets WebKitWebDriver drive the window (tests only).
inline constexpr const char* kAutomationVariable = "ORVEK_AUTOMATION";

class ApplicationBuilder {
 public:
  ApplicationBuilder(AppContext context, ShellDirectories directories);

  ApplicationBuilder& plugin(Plugin plugin);
  ApplicationBuilder& setup(SetupHook hook);
  ApplicationBuilder& invoke_handler(InvokeHandler handler);
  ApplicationBuilder& on_shutdown(ShutdownHook hook);
  // The process's arguments, reused by `plugin:process|restart`.
  ApplicationBuilder& arguments(int argc, char** argv);

  // Initialises GTK and WebKit; the builder is used up. Fails without a display or with a
  // duplicate plug-in.
  Result<std::unique_ptr<Application>> build();

 private:
  AppContext context_;
  ShellDirectories directories_;
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  InvokeHandler invoke_handler_;
  std::vector<ShutdownHook> shutdown_hooks_;
  std::vector<std::string> arguments_;
};

class Application {
 public:
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const AppContext& context() const;
  const ShellDirectories& directories() const;
  // The executable this process was started from, resolved once at start-up (so that it
  // names the installed file even after an update replaced it); empty when unknown.
  const std::filesystem::path& executable() const;
  // The directory that holds the executable.
  std::filesystem::path resource_dir() const;

  // Fails with a shell error when a plug-in of that name is already registered.
  Status register_plugin(Plugin plugin);

  template <typename T>
  bool manage(std::shared_ptr<T> value) { return states().manage(std::move(value)); }
  template <typename T>
  std::shared_ptr<T> state() const { return states().state<T>(); }
  StateStore& states() const;
  ResourceTable& resources() const;

  void add_shutdown_hook(ShutdownHook hook);
  void add_window_shown_hook(WindowShownHook hook);
  // Main thread: what restart() does once the new program runs (the last one set counts).
  void set_restart_watch(RestartWatch watch);
  // Thread-safe: runs `task` on the GTK main thread, in posting order with the page's answers.
  void post_to_main(std::function<void()> task) const;

  // Main thread: ends the main loop; run() returns `code` after the shutdown hooks.
  void exit(int code);
  // Main thread: ends the main loop, closes the window, runs the shutdown hooks, then starts
  // the recorded executable anew with the same arguments and environment, and runs the
  // restart watch when one is set.
  void restart();

  // Runs setup (a failure prints "Failed to setup app: error encountered during setup hook:
  // ..." and returns 101), opens the window and runs the main loop. Returns the exit code.
  int run();

  // Opens a checked address in the system's handler (the opener's rules); logs the address
  // it does not open, by scheme and host, and why.
  Status open_url(const std::string& url) const;

  // The shell's own internals (opaque outside src/shell/).
  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  friend class ApplicationBuilder;
  explicit Application(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};


}  // namespace orvek::shell
