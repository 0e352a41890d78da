// The command table's rows for privacy, backup and restore: each builds what its body
// reads from the shared state and the process (the production root, the temporary and
// resource directories).
#pragma once

#include <vector>

#include "app/command.hpp"

namespace orvek {

// get_privacy_status, delete_local_user_data, create_local_backup, restore_local_backup.
std::vector<Command> privacy_commands();

}  // namespace orvek
