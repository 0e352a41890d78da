#include "support/native_dialog.hpp"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "support/child_process.hpp"
#include "support/files.hpp"

namespace orvek::test {

namespace fs = std::filesystem;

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

bool answer_new_dialog(pid_t pid, const std::vector<std::string>& before, const std::string& key,
                       const fs::path& scratch) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& window : visible_windows(pid, scratch)) {
      if (std::ranges::find(before, window) != before.end()) continue;
      return run_program({"/usr/bin/timeout", "10", "/usr/bin/xdotool", "windowfocus", "--sync", window, "key",
                          "--clearmodifiers", key},
                         scratch / "xdotool-key.log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace orvek::test
