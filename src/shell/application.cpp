/*
 * Builds and runs the desktop shell on GTK: the builder opens the display, registers the built-in
 * and caller plug-ins, creates the web context and installs SIGTERM and SIGINT handlers, and run
 * calls the setup hook, opens the main window and spins the GTK loop. Page calls enter through
 * dispatch, which sends program commands to the invoke handler and allowed plugin: commands to the
 * registered plug-in's body. Exit and restart only record a code or flag and stop the loop; run
 * then runs the shutdown hooks once and, for a restart, relaunches the executable.
 */
#include "shell/application.hpp"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <optional>
#include <unistd.h>

#include <fmt/format.h>
#include <glib-unix.h>
#include <spdlog/spdlog.h>

#include "shell/application_impl.hpp"
#include "shell/log_address.hpp"
#include "shell/opener_scope.hpp"
#include "shell/refusals.hpp"

namespace orvek::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Runs in the GLib loop rather than inside the signal handler; keeping the source installed lets a
// later signal reach quit too. The code is 128 plus the signal number, 143 for SIGTERM on Linux.
int on_termination_signal(void* data) {
  auto* impl = static_cast<Application::Impl*>(data);
  spdlog::info("termination signal received; closing the window");
  impl->quit(128 + SIGTERM);
  return G_SOURCE_CONTINUE;
}

int on_interrupt_signal(void* data) {
  static_cast<Application::Impl*>(data)->quit(128 + SIGINT);
  return G_SOURCE_CONTINUE;
}

std::filesystem::path own_executable() {
  std::error_code error;
  // /proc/self/exe is the Linux link to the running binary; an empty path on failure makes a later
  // restart refuse to relaunch.
  auto executable = std::filesystem::canonical("/proc/self/exe", error);
  if (error) spdlog::error("cannot find the executable: {}", error.message());
  return error ? std::filesystem::path() : executable;
}

// Starts the executable with the process's arguments and environment; its pid, left for
// the caller to reap.
std::optional<pid_t> relaunch(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  if (executable.empty()) {
    spdlog::error("restart failed: the executable is unknown");
    return std::nullopt;
  }
  std::vector<char*> argv;
  std::string program = executable.string();
  argv.push_back(program.data());
  // Arguments after the first are kept; argv[0] is replaced by the resolved executable path. With
  // one or no argument the range is empty.
  std::vector<std::string> rest(arguments.size() > 1 ? arguments.begin() + 1 : arguments.end(), arguments.end());
  for (auto& argument : rest) argv.push_back(argument.data());
  argv.push_back(nullptr);
  GError* spawn_error = nullptr;
  GPid pid = 0;
  // Spawned without a shell; GLib closes every inherited descriptor above stderr.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                     &spawn_error)) {
    spdlog::error("restart failed: {}", spawn_error->message);
    g_error_free(spawn_error);
    return std::nullopt;
  }
  return pid;
}

}  // namespace

ApplicationBuilder::ApplicationBuilder(AppContext context, ShellDirectories directories)
    : context_(std::move(context)), directories_(std::move(directories)) {}

ApplicationBuilder& ApplicationBuilder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::on_shutdown(ShutdownHook hook) {
  shutdown_hooks_.push_back(std::move(hook));
  return *this;
}
ApplicationBuilder& ApplicationBuilder::arguments(int argc, char** argv) {
  arguments_.assign(argv, argv + argc);
  return *this;
}

Result<std::unique_ptr<Application>> ApplicationBuilder::build() {
  // gtk_init_check fails instead of aborting when no display can be opened, so build reports it as
  // an error.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(shell_error("cannot open the display"));
  auto impl = std::make_unique<Application::Impl>();
  impl->context = std::move(context_);
  impl->directories = std::move(directories_);
  impl->setup = std::move(setup_);
  impl->invoke_handler = std::move(invoke_handler_);
  impl->shutdown_hooks = std::move(shutdown_hooks_);
  impl->arguments = std::move(arguments_);
  impl->executable = own_executable();
  const char* automation = std::getenv(kAutomationVariable);
  // Automation is on only when the variable is exactly "1".
  impl->automation = automation != nullptr && std::string_view(automation) == "1";
  std::unique_ptr<Application> app(new Application(std::move(impl)));

  // The built-in plug-ins are registered first, so a caller plug-in with the same name makes build
  // fail.
  for (auto& plugin : std::vector<Plugin>{app_plugin(), resources_plugin()}) {
    if (auto registered = app->register_plugin(std::move(plugin)); !registered) return std::unexpected(registered.error());
  }
  for (auto& plugin : plugins_) {
    if (auto registered = app->register_plugin(std::move(plugin)); !registered) return std::unexpected(registered.error());
  }
  if (auto created = create_web_context(*app->impl_); !created) return std::unexpected(created.error());
  // The handlers get the raw Impl pointer; the destructor removes these sources first so no
  // handler runs with a freed Impl.
  app->impl_->signal_sources = {g_unix_signal_add(SIGTERM, on_termination_signal, app->impl_.get()),
                                 g_unix_signal_add(SIGINT, on_interrupt_signal, app->impl_.get())};
  return app;
}

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

Application::~Application() {
  for (auto source : impl_->signal_sources) g_source_remove(source);
  impl_->page->alive = false;
  if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
  g_clear_object(&impl_->content_manager);
  g_clear_object(&impl_->web_context);
}

const AppContext& Application::context() const { return impl_->context; }
const ShellDirectories& Application::directories() const { return impl_->directories; }

const std::filesystem::path& Application::executable() const { return impl_->executable; }

std::filesystem::path Application::resource_dir() const { return impl_->executable.parent_path(); }

Status Application::register_plugin(Plugin plugin) {
  if (impl_->has_plugin(plugin.name)) {
    return std::unexpected(shell_error(fmt::format("plugin {} is already registered", plugin.name)));
  }
  // The key is copied before the plugin is moved, so the stored plugin keeps its name.
  auto name = plugin.name;
  impl_->plugins.emplace(std::move(name), std::move(plugin));
  return {};
}

StateStore& Application::states() const { return impl_->states; }
ResourceTable& Application::resources() const { return impl_->resources; }

void Application::add_shutdown_hook(ShutdownHook hook) { impl_->shutdown_hooks.push_back(std::move(hook)); }

void Application::add_window_shown_hook(WindowShownHook hook) { impl_->window_shown_hooks.push_back(std::move(hook)); }

void Application::set_restart_watch(RestartWatch watch) { impl_->restart_watch = std::move(watch); }

void Application::post_to_main(std::function<void()> task) const { impl_->queue->post(std::move(task)); }

void Application::exit(int code) { impl_->quit(code); }

void Application::restart() {
  // Restart only sets the flag and asks for exit code 0; run performs the relaunch after the loop
  // and the shutdown hooks.
  impl_->restart_requested = true;
  impl_->quit(0);
}

Status Application::open_url(const std::string& url) const {
  auto checked = checked_opener_url(url);
  if (!checked) {
    // The log names the address only by scheme and host: the scope's refusal quotes it
    // whole, the one of an overlong mail link does not.
    spdlog::warn("link to {} not opened: {}", address_for_log(url),
                 is_overlong_mail_link(url) ? checked.error() : "outside the opener scope");
    return std::unexpected(message_error(checked.error()));
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(checked->c_str(), nullptr, &error)) {
    // The message is read before g_error_free releases the error.
    auto failure = shell_error(fmt::format("cannot open {}: {}", address_for_log(*checked), error->message));
    g_error_free(error);
    spdlog::warn("link to {} not opened: {}", address_for_log(url), error_display(failure));
    return std::unexpected(std::move(failure));
  }
  return {};
}

int Application::run() {
  if (impl_->setup) {
    if (auto status = impl_->setup(*this); !status) {
      fmt::print(stderr, "Failed to setup app: error encountered during setup hook: {}\n", error_display(status.error()));
      // A failed setup still runs the shutdown hooks, and the process reports 101 without opening
      // a window.
      impl_->run_shutdown_hooks();
      return 101;
    }
  }
  create_main_window(*impl_);
  // quit before the loop only records its code, so a restart or a nonzero code recorded during
  // setup or window creation skips the loop.
  if (!impl_->restart_requested && impl_->exit_code == 0) {
    impl_->loop_running = true;
    gtk_main();
    impl_->loop_running = false;
  }
  if (impl_->restart_requested) impl_->close_window();
  impl_->run_shutdown_hooks();
  if (impl_->restart_requested) {
    const auto child = relaunch(impl_->executable, impl_->arguments);
    // The watch gets the child's pid and a callback that starts the executable once more; a failed
    // first relaunch skips it.
    if (child && impl_->restart_watch) {
      impl_->restart_watch(*child, [this] { static_cast<void>(relaunch(impl_->executable, impl_->arguments)); });
    }
  }
  return impl_->exit_code;
}

void Application::Impl::quit(int code) {
  exit_code = code;
  // The loop is stopped only while it runs; before it starts, the recorded code is what run
  // checks.
  if (loop_running) gtk_main_quit();
}

void Application::Impl::run_window_shown_hooks() {
  if (window_shown) return;
  window_shown = true;
  for (auto& hook : window_shown_hooks) hook();
}

void Application::Impl::close_window() {
  page->alive = false;
  if (window != nullptr) gtk_widget_destroy(window);
  // Let the display take the window away before a restart's wait.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

void Application::Impl::run_shutdown_hooks() {
  // The flag makes these hooks run at most once, so both the setup-failure path and the normal end
  // of run can call this.
  if (shutdown_done) return;
  shutdown_done = true;
  for (auto& hook : shutdown_hooks) hook();
}

void Application::Impl::dispatch(Invocation& call) {
  // Called from GLib: an exception must not leave it. The readers refuse bad arguments, so
  // one arriving here is a fault of a command; the call still gets its answer.
  const std::string command = call.command;
  // Command and responder are copied before routing, since handlers receive the call by non-const
  // reference and may change it, and the catch blocks still need both.
  const std::shared_ptr<Responder> responder = call.responder;
  try {
    route(call);
  } catch (const std::exception& failure) {
    spdlog::error("command {} failed: {}", command, failure.what());
    responder->reject(fmt::format("command {} failed: {}", command, failure.what()));
  } catch (...) {
    spdlog::error("command {} failed", command);
    responder->reject(fmt::format("command {} failed", command));
  }
}

void Application::Impl::route(Invocation& call) {
  const std::string_view command = call.command;
  // Program commands skip the access list and go to the invoke handler; no handler, or a false
  // return from it, means unknown command.
  if (!command.starts_with(kPluginPrefix)) {
    if (!invoke_handler || !invoke_handler(call)) call.responder->reject(unknown_command_text(command));
    return;
  }
  const auto& window = context.main_window().label;
  // The access check comes before the plug-in lookup, so a name outside the list is refused as not
  // allowed even when no plug-in has it.
  if (!context.access.allows(window, command)) {
    call.responder->reject(not_allowed_text(command, window));
    return;
  }
  // For "plugin:dialog|open", rest is "dialog|open", bar is 6, and plug-in "dialog" is looked up
  // with command "open"; a name without a bar is unknown.
  const auto rest = command.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  const auto plugin = plugins.find(rest.substr(0, bar));
  if (bar == std::string_view::npos || plugin == plugins.end()) {
    call.responder->reject(unknown_command_text(command));
    return;
  }
  const auto body = plugin->second.commands.find(rest.substr(bar + 1));
  if (body == plugin->second.commands.end()) {
    call.responder->reject(unknown_command_text(command));
    return;
  }
  body->second(call, *owner);
}

}  // namespace orvek::shell
