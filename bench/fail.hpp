// Ends a benchmark whose own step failed, naming the step and the error.
#pragma once

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "core/error.hpp"

[[noreturn]] inline void fail(std::string_view what, const orvek::CommandError& error) {
  fmt::print(stderr, "{}: {}\n", what, orvek::error_display(error));
  std::exit(1);
}
