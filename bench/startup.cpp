// Start-up time: from exec until the interface first shows onboarding or the main layout
// (the page's "interface shown" log line), for orvekchat in a test profile, against a
// minimal WebKitGTK window reaching the load event of an empty page, measured alternately
// in the same run. Prints the medians and their ratio (target: at most 1.5). Needs a display.
//
//   bench/startup [rounds]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "timing.hpp"

extern char** environ;

namespace {

constexpr std::string_view kLoadedLine = "page loaded";
constexpr std::string_view kInterfaceShownLine = "[webview] interface shown";
constexpr double kTargetRatio = 1.5;
constexpr auto kTimeout = std::chrono::seconds(60);

// The baseline: one window with a web view and an empty page; says "page loaded" at the
// load event and ends.
int run_baseline_window() {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     fmt::print("{}\n", kLoadedLine);
                     std::fflush(stdout);
                     std::_Exit(0);
                   }),
                   nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 1;
}

// Starts `argv` with `extra_env` added, returns the seconds until its standard output
// contains `line`, then ends it.
std::optional<double> time_to_line(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                                   std::string_view line) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env;
  for (auto& entry : env_text) env.push_back(entry.data());
  env.push_back(nullptr);
  std::vector<std::string> args_text = argv;
  std::vector<char*> args;
  for (auto& arg : args_text) args.push_back(arg.data());
  args.push_back(nullptr);

  const auto start = Clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }
  std::optional<double> seconds;
  std::string output;
  char buffer[4096];
  while (!seconds && Clock::now() - start < kTimeout) {
    pollfd watch{pipe_fds[0], POLLIN, 0};
    if (poll(&watch, 1, 200) <= 0) continue;
    const ssize_t got = read(pipe_fds[0], buffer, sizeof(buffer));
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
    if (output.find(line) != std::string::npos) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  close(pipe_fds[0]);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--baseline-window") == 0) return run_baseline_window();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

  char profile_template[] = "/tmp/orvek-bench-startup.XXXXXX";
  if (mkdtemp(profile_template) == nullptr) {
    fmt::print(stderr, "cannot create a test profile directory\n");
    return 1;
  }
  const std::filesystem::path profile = profile_template;
  const std::vector<std::string> program = {ORVEK_PROGRAM};
  const std::vector<std::string> program_env = {"ORVEK_PROFILE=test", "ORVEK_DATA_DIR=" + profile.string()};
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::vector<std::string> baseline = {self, "--baseline-window"};

  std::vector<double> program_times, baseline_times;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms caches and is not counted
    const auto program_time = time_to_line(program, program_env, kInterfaceShownLine);
    const auto baseline_time = time_to_line(baseline, {}, kLoadedLine);
    if (!program_time || !baseline_time) {
      fmt::print(stderr, "round {}: {} within {} s\n", round,
                 program_time ? "no load event of the baseline" : "orvekchat showed no interface", kTimeout.count());
      std::filesystem::remove_all(profile);
      return 1;
    }
    if (round == 0) continue;
    program_times.push_back(*program_time);
    baseline_times.push_back(*baseline_time);
    fmt::print("round {}: orvekchat {:.3f} s, baseline {:.3f} s\n", round, *program_time, *baseline_time);
  }
  std::filesystem::remove_all(profile);
  const double program_median = median(program_times);
  const double baseline_median = median(baseline_times);
  const double ratio = program_median / baseline_median;
  fmt::print("startup: orvekchat to its interface {:.3f} s, minimal WebKitGTK window to its load event {:.3f} s\n",
             program_median, baseline_median);
  fmt::print("ratio {:.2f} (target at most {:.1f}): {}\n", ratio, kTargetRatio, ratio <= kTargetRatio ? "met" : "missed");
  return 0;
}
