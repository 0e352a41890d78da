/*
 * Starts each task on its own detached thread; a thread that cannot be created is returned as an
 * io error.
 */
#include "core/tasks.hpp"

#include <system_error>
#include <thread>
#include <utility>

namespace orvek {

Status spawn_task(std::move_only_function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& failure) {
    return Unexpected(io_error(failure.code(), "starting a task"));
  }
  return {};
}

}  // namespace orvek
