// The marker file profile.json that names a development or test profile's kind, so that
// a directory prepared for one kind is never taken for another.
#pragma once

#include <filesystem>
#include <string>

#include "app/profile.hpp"
#include "core/error.hpp"

namespace orvek {

// {"profile":"<name>"} and a line feed.
std::string profile_marker_content(ProfileKind kind);

// True when the text contains "profile":"<name>" anywhere, byte for byte.
bool profile_marker_matches(std::string_view text, ProfileKind kind);

// True when the path, links followed, is a regular file.
bool marker_is_file(const std::filesystem::path& marker);

// The whole file; a failure carries the system's own text as a message error.
Result<std::string> read_profile_marker(const std::filesystem::path& marker);

// Creates or replaces the marker; a failure carries the system's text as a message error.
Status write_profile_marker(const std::filesystem::path& marker, ProfileKind kind);

}  // namespace orvek
