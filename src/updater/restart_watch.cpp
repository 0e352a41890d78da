/*
 * Waits for the previous copy to disappear, which is the new program's signal that its window has
 * shown. It polls every 100 ms until that happens, the child ends, or the deadline passes. When
 * the child ends first, the previous copy is renamed back over the executable, the directory is
 * flushed and start_again runs.
 */
#include "updater/restart_watch.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/file_ops.hpp"
#include "core/logging.hpp"
#include "updater/package_install.hpp"
#include "updater/updater_config.hpp"

namespace orvek::updater {
namespace {

constexpr std::chrono::milliseconds kPollInterval{100};

bool entry_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Reaps the child without blocking: waitpid returns 0 while it runs, and ECHILD, no such child to
// wait for, also counts as ended.
bool has_ended(pid_t child) {
  int status = 0;
  const pid_t reaped = ::waitpid(child, &status, WNOHANG);
  return reaped == child || (reaped < 0 && errno == ECHILD);
}

}  // namespace

HandOver await_new_program(pid_t child, const std::filesystem::path& executable, std::chrono::milliseconds limit,
                           const std::function<void()>& start_again) {
  const auto previous = previous_copy_path(executable);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!entry_exists(previous)) return HandOver::confirmed;
    if (has_ended(child)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      logger(kLogTarget)->warn("the updated program has not shown its window yet; leaving it running");
      return HandOver::undecided;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // It may have shown its window just before ending.
  if (!entry_exists(previous)) return HandOver::confirmed;
  logger(kLogTarget)->error("the updated program ended before showing its window; restoring the previous version");
  // The rename puts the old file back under the executable's name over the failed update; if it
  // fails, the error is only logged and start_again is not called.
  if (::rename(previous.c_str(), executable.c_str()) != 0) {
    logger(kLogTarget)->error("cannot restore the previous version: {}", std::strerror(errno));
    return HandOver::rolled_back;
  }
  static_cast<void>(sync_path(executable.parent_path()));
  start_again();
  return HandOver::rolled_back;
}

void discard_previous_copy(const std::filesystem::path& executable) {
  const auto previous = previous_copy_path(executable);
  if (::unlink(previous.c_str()) != 0 && errno != ENOENT) {
    logger(kLogTarget)->warn("cannot delete {}: {}", previous.string(), std::strerror(errno));
  }
}

}  // namespace orvek::updater
