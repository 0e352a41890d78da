// The checks setup makes before it touches the database: the shell and the profile agree
// on the data directory, and a development or test profile keeps out of production (whose
// directories the production profile creates here).
#pragma once

#include <filesystem>
#include <string_view>

#include "app/profile.hpp"
#include "core/environment.hpp"
#include "core/error.hpp"

namespace orvek {

inline constexpr std::string_view kDatabaseInsideProduction =
    "refusing to open a database inside the production profile";

// The shell's data directory must name the profile root; otherwise "the shell's data
// directory {} does not match the resolved {} profile {}".
Status check_shell_data_directory(const std::filesystem::path& shell_data_dir, const Profile& profile);

// Development and test: the database must not lie below the production directory of
// `identifier`. Production: creates the root, `models` and `logs`.
Status guard_profile_storage(const Profile& profile, std::string_view identifier, const Environment& env);

}  // namespace orvek
