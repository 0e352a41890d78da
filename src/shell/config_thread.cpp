/*
 * Runs generate_app_context on a new pthread whose stack size is set explicitly, joins it, and
 * returns the result it built. The caller's Work record is the only state the two threads share,
 * and it is read only after the join. If creating the thread or building the context fails, a
 * message goes to stderr and _Exit ends the process without running destructors or atexit
 * handlers.
 */
#include "shell/config_thread.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "shell/embedded_assets.hpp"

namespace orvek::shell {
namespace {

struct Work {
  std::optional<AppContext> context;
  bool failed = false;
};

void* build_context(void* data) {
  // Work lives on the caller's stack and remains valid because the caller joins this thread before
  // reading it or returning.
  auto& work = *static_cast<Work*>(data);
  try {
    work.context = generate_app_context(embedded_assets());
  } catch (...) {  // allocation failure: the only way building the context can fail
    work.failed = true;
  }
  return nullptr;
}

[[noreturn]] void stop(const std::string& message) {
  fmt::print(stderr, "{}\n", message);
  std::fflush(stderr);
  std::_Exit(kConfigThreadExitCode);
}

}  // namespace

AppContext generate_app_context_on_config_thread() {
  Work work;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kConfigThreadStackBytes);
  pthread_t thread{};
  // The thread is created only if the stack size was accepted, so one error value covers both
  // steps.
  if (error == 0) error = pthread_create(&thread, &attributes, build_context, &work);
  pthread_attr_destroy(&attributes);
  if (error != 0) stop(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(error)));
  pthread_join(thread, nullptr);
  if (work.failed || !work.context) stop("the generated application context panicked during creation");
  return std::move(*work.context);
}

}  // namespace orvek::shell
