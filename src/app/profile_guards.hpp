// The two checks that keep development and test profiles away from the user's real data.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace orvek {

// Fails when `path` names the production directory or lies below it, links resolved as
// far as the path exists.
Status refuse_production_overlap(const std::filesystem::path& path, const std::filesystem::path& production);

// Guards an existing directory before it is used as a test profile: a marker must name
// the test kind, and without a marker no database may be there yet.
Status check_test_marker(const std::filesystem::path& root);

}  // namespace orvek
