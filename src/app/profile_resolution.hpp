// Decides which profile this process runs under and where its data directory lies, from
// ORVEK_PROFILE, ORVEK_DATA_DIR and ORVEK_MODELS_READ_DIR. Only reads the file system.
#pragma once

#include <string_view>

#include "app/profile.hpp"
#include "core/environment.hpp"
#include "core/error.hpp"

namespace orvek {

// A failure is a profile error: a message error with the text start-up prints after
// "Orvek profile: ".
Result<Profile> resolve_profile(const Environment& env, std::string_view identifier);

}  // namespace orvek
