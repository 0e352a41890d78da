// The bodies of the privacy, backup and restore commands: each hands the work the parts
// of the shared state it reads, and the process's places (the production root, the
// temporary and resource directories).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "state/app_state.hpp"

namespace orvek::commands {

// `get_privacy_status`
Result<nlohmann::ordered_json> get_privacy_status(AppState& state);

// `delete_local_user_data`
Status delete_local_user_data(AppState& state, const std::string& confirmation);

// `create_local_backup`: the new `lastBackupAt` value.
Result<std::string> create_local_backup(AppState& state, const std::string& path, const std::string& passphrase);

// `restore_local_backup`
Status restore_local_backup(AppState& state, const std::string& path, const std::string& passphrase,
                            bool confirm_replace);

}  // namespace orvek::commands
