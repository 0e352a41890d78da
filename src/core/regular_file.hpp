// Opening a file that is to be read whole. A named pipe would block the open, or the read
// for good, and a device such as /dev/zero never ends, so only a regular file is read.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/unique_fd.hpp"

namespace orvek {

// The context of the io error for a path that names no regular file.
inline constexpr std::string_view kNotRegularFile = "not a regular file";

// `path` (links followed) open for reading, in blocking mode. A directory, device, named
// pipe or socket is refused with an io error EINVAL, kNotRegularFile, without being opened:
// its type is read first, and the file that passed is the one opened.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path);

}  // namespace orvek
