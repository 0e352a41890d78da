// Installing a verified package: the package is the program's executable itself. It must be
// a 64-bit little-endian x86-64 ELF file that the system's dynamic loader can prepare (every
// library and symbol version it needs is there); it then takes the installed file's mode,
// is flushed, and is renamed over the executable, after the old executable has been kept as
// ".orvekchat.previous" beside it (a hard link, replacing a stale one) so that an update
// that cannot start can be rolled back. The directory is flushed last.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "updater/staged_file.hpp"

namespace orvek::updater {

inline constexpr std::string_view kPreviousCopyName = ".orvekchat.previous";

struct LoaderCheck {
  std::filesystem::path loader = "/lib64/ld-linux-x86-64.so.2";
  std::chrono::milliseconds time_limit{std::chrono::seconds(10)};
};

// The old executable's copy kept beside it during an update.
std::filesystem::path previous_copy_path(const std::filesystem::path& executable);

// Fails with a text, leaving the executable as it was, when any check or step fails.
std::expected<void, std::string> install_package(StagedFile& staged, const std::filesystem::path& executable,
                                                 const LoaderCheck& loader = {});

}  // namespace orvek::updater
