#include "app/run.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "app/environment.hpp"
#include "app/profile.hpp"
#include "app/profile_startup.hpp"

namespace orvek {

int run(int /*argc*/, char** /*argv*/) {
  // Profile errors end the process here, before any display is touched.
  const auto started = prepare_profile(kBundleIdentifier, Environment::from_process());
  if (!started) {
    fmt::print(stderr, "{}{}\n", kProfileErrorPrefix, error_display(started.error()));
    return kProfileErrorExitCode;
  }
  start_logging(*started);
  return 0;
}

}  // namespace orvek
