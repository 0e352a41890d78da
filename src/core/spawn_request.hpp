// What a child process is started with: its program, arguments, environment and streams.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

struct SpawnRequest {
  std::filesystem::path program;  // run as given, never searched on PATH nor through a shell
  std::vector<std::string> arguments{};  // without the program name
  std::vector<std::string> environment{};  // complete "NAME=value" list for the child
  // The child's standard input; -1 connects it to /dev/null. Duplicated like output_fd.
  int input_fd = -1;
  // The child's standard output and error; -1 connects the stream to /dev/null. The
  // descriptor is duplicated into the child; the caller keeps its own.
  int output_fd = -1;
  // When set, the child's standard error goes here instead (-1: /dev/null), so that its
  // output can be read apart from its messages.
  std::optional<int> error_fd = std::nullopt;
  // The kernel kills the child when this program ends, however it ends (see
  // program_bound_spawn.hpp). For children that must never outlive the program.
  bool ends_with_program = false;
};

}  // namespace orvek
