// The shell's setup hook: turns the resolved profile into a running application before
// the window opens and before any command is dispatched.
#pragma once

#include "app/profile.hpp"
#include "core/error.hpp"
#include "shell/application.hpp"

namespace orvek {

inline constexpr std::string_view kProfileNotResolved = "application profile was not resolved before startup";

// Registers the updater and process plug-ins, checks the data directory and the
// production guard, recovers an interrupted restore, opens the database, finds the
// engine, writes logs/diagnostic.txt, builds the engine supervisor, the local provider and
// AppState, and starts the engine-location and catalogue-refresh tasks. The first failure
// ends it; the shell then exits with 101.
Status setup_app(shell::Application& app);

// The same with the profile given (none: the cell was empty), for tests.
Status setup_app_with_profile(shell::Application& app, const Profile* profile);

}  // namespace orvek
