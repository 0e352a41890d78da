/*
 * Forwards cancel_download to the job registry held in the shared state.
 */
#include "app/download_commands.hpp"

#include "core/job_registry.hpp"

namespace orvek {

bool cancel_download(AppState& state, const std::string& key) { return cancel_registered(state.downloads, key); }

}  // namespace orvek
