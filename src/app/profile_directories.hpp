// The development and test profiles' own directories and marker. Production creates
// nothing here: its setup sequence creates what it needs.
#pragma once

#include "app/profile.hpp"
#include "core/error.hpp"

namespace orvek {

// Creates the root and its seven directories (mode 0700; the seven, when already there, are
// set to it), refusing any that is a symbolic link before or after creation, then checks
// the marker profile.json or writes it. A failure is a profile error. Does nothing for the
// production profile.
Status prepare_profile_directories(const Profile& profile);

}  // namespace orvek
