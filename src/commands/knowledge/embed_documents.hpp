// `embed_documents`: the embedding pass on request, its progress and outcome on the
// channel only; the call itself always answers null.
#pragma once

#include "shell/channel.hpp"
#include "state/app_state.hpp"

namespace orvek::commands::knowledge {

void embed_documents(AppState& state, shell::Channel on_event);

}  // namespace orvek::commands::knowledge
