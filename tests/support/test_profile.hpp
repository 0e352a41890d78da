// A fresh test profile for starting the real program on.
#pragma once

#include <filesystem>

namespace orvek::test {

// Creates `parent`/profile holding only the marker that names it a test profile; its path.
std::filesystem::path marked_test_profile(const std::filesystem::path& parent);

}  // namespace orvek::test
