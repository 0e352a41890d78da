// The digest check of a downloaded file (a model, the engine archive).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvek::models {

// The SHA-256 of the whole file as 64 lower-case hexadecimal digits, read through a buffer
// of `buffer_bytes`. The error is the errno value of the open or read that failed.
std::expected<std::string, int> read_sha256_hex(const std::filesystem::path& path, std::size_t buffer_bytes);

// read_sha256_hex through one 1 MiB buffer. An unreadable file is the input/output error.
Result<std::string> file_sha256_hex(const std::filesystem::path& path);

// Equal length and equal text without regard to the case of ASCII letters.
bool digests_match(std::string_view actual, std::string_view expected);

}  // namespace orvek::models
