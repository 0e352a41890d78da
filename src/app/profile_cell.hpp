// The process's resolved profile: set once by start-up, read by the setup sequence.
#pragma once

#include "app/profile.hpp"

namespace orvek {

// Stores the profile when the cell is empty; a second call keeps the first value and
// returns false.
bool set_profile(Profile profile);

// The stored profile, or nullptr before start-up has stored one.
const Profile* current_profile();

}  // namespace orvek
