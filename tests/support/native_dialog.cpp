#include "support/native_dialog.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"

namespace orvek::test {

namespace fs = std::filesystem;

void use_dialog_display() {
  if (const char* display = std::getenv("ORVEK_DIALOG_DISPLAY"); display != nullptr && *display != '\0') {
    setenv("DISPLAY", display, 1);
  }
}

std::vector<std::string> visible_windows(pid_t pid, const fs::path& scratch) {
  const fs::path listing = scratch / "xdotool-search.txt";
  // xdotool search exits with 1 when nothing matches; the listing is then empty.
  run_program({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", ".+"}, listing);
  std::vector<std::string> windows;
  std::istringstream lines(read_file(listing));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) windows.push_back(line);
  }
  fs::remove(listing);
  return windows;
}

namespace {

// The first window of the process that is not in `before`, waited for up to a minute; empty
// when none came.
std::string new_window(pid_t pid, const std::vector<std::string>& before, const fs::path& scratch) {
  std::string found;
  eventually(
      [&] {
        for (const auto& window : visible_windows(pid, scratch)) {
          if (std::ranges::find(before, window) == before.end()) {
            found = window;
            return true;
          }
        }
        return false;
      },
      std::chrono::minutes(1), std::chrono::milliseconds(50));
  return found;
}

// True once the process's visible windows are listed without `window` within `limit`: an
// empty listing is a failed search, not an answer.
bool window_gone(pid_t pid, const std::string& window, const fs::path& scratch, std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        const auto windows = visible_windows(pid, scratch);
        return !windows.empty() && std::ranges::find(windows, window) == windows.end();
      },
      limit, std::chrono::milliseconds(50));
}

bool xdotool(const std::vector<std::string>& arguments, const fs::path& scratch) {
  std::vector<std::string> command{"/usr/bin/timeout", "10", "/usr/bin/xdotool"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run_program(command, scratch / "xdotool.log");
}

}  // namespace

bool answer_new_dialog(pid_t pid, const std::vector<std::string>& before, const std::string& key,
                       const fs::path& scratch) {
  const std::string window = new_window(pid, before, scratch);
  return !window.empty() && xdotool({"windowfocus", "--sync", window, "key", "--clearmodifiers", key}, scratch) &&
         window_gone(pid, window, scratch, std::chrono::minutes(1));
}

bool answer_file_dialog(pid_t pid, const std::vector<std::string>& before, const fs::path& path,
                        const fs::path& scratch) {
  const std::string window = new_window(pid, before, scratch);
  if (window.empty()) return false;
  // Long enough for a slow machine to close the chooser, short enough to type again when a
  // Return only closed the completion list.
  const auto gone = [&] { return window_gone(pid, window, scratch, std::chrono::seconds(10)); };
  // The location field takes a whole path in both the open and the save chooser. The first
  // Return may only close the field's completion list; and a window of a test running
  // beside this one can take the focus while the path is typed, so the path is typed again
  // while the chooser stays.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!xdotool({"windowfocus", "--sync", window, "key", "--clearmodifiers", "ctrl+l", "ctrl+a"}, scratch) ||
        !xdotool({"windowfocus", "--sync", window, "type", "--clearmodifiers", "--delay", "5", path.string()}, scratch)) {
      return false;
    }
    for (int presses = 0; presses < 2; ++presses) {
      if (!xdotool({"windowfocus", "--sync", window, "key", "--clearmodifiers", "Return"}, scratch)) return gone();
      if (gone()) return true;
    }
  }
  return false;
}

}  // namespace orvek::test
