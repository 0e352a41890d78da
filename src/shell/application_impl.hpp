// Internal to the shell: the application's state shared by application.cpp, window.cpp
// and the plug-ins. Only the GTK main thread touches the GTK and WebKit objects.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/application.hpp"

namespace orvek::shell {

// What channel senders check before delivering: the page they were made for is the one
// that is showing. Shared with worker threads, hence atomics.
struct PageHandle {
  std::atomic<bool> alive{true};
  std::atomic<std::uint64_t> generation{0};
};

struct Application::Impl {
  Application* owner = nullptr;
  AppContext context;
  ShellDirectories directories;
  std::map<std::string, Plugin, std::less<>> plugins;
  SetupHook setup;
  InvokeHandler invoke_handler;
  std::vector<ShutdownHook> shutdown_hooks;
  bool shutdown_done = false;
  std::vector<WindowShownHook> window_shown_hooks;
  bool window_shown = false;
  RestartWatch restart_watch;
  std::filesystem::path executable;
  std::vector<std::string> arguments;
  StateStore states;
  ResourceTable resources;
  std::shared_ptr<MainQueue> queue = MainQueue::create();
  std::shared_ptr<PageHandle> page = std::make_shared<PageHandle>();
  std::vector<unsigned> signal_sources;
  bool automation = false;
  bool loop_running = false;
  int exit_code = 0;
  bool restart_requested = false;

  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  bool has_plugin(std::string_view name) const { return plugins.find(name) != plugins.end(); }
  // Routes one call from the page: plug-in commands through the access list, the rest to
  // the program's handler; unknown names are refused here. An exception thrown while a
  // command runs here is logged and answered with a plain text.
  void dispatch(Invocation& call);
  void route(Invocation& call);
  void quit(int code);
  void run_shutdown_hooks();
  void run_window_shown_hooks();
  void close_window();
};

// window.cpp
Status create_web_context(Application::Impl& impl);
void create_main_window(Application::Impl& impl);

// The built-in plug-ins registered by every application (core_plugins.cpp).
Plugin app_plugin();
Plugin resources_plugin();

}  // namespace orvek::shell
