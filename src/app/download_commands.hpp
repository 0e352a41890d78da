// The inline command that stops a running model download.
#pragma once

#include <string>

#include "app/app_state.hpp"

namespace orvek {

// `cancel_download`: true when a download runs under the model key and its cancellation
// was requested; the download then ends on its own task.
bool cancel_download(AppState& state, const std::string& key);

}  // namespace orvek
