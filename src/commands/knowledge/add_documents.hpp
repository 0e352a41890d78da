// `add_documents`: imports files one after another for an assistant, a conversation or
// both, reporting each finished file on the channel, then runs the embedding pass on the
// same channel and answers the imported documents as they are then.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "shell/channel.hpp"
#include "state/app_state.hpp"

namespace orvek::commands::knowledge {

// Refused before anything is written when there is no owner, also for no paths. An
// error of one file ends the command at once (the embedding pass does not run; events
// sent stay sent). The answer holds every document that can be read back at the end, in
// the order of `paths`.
Result<nlohmann::ordered_json> add_documents(AppState& state, std::vector<std::string> paths,
                                             std::optional<std::string> assistant_id,
                                             std::optional<std::string> conversation_id, shell::Channel on_event);

}  // namespace orvek::commands::knowledge
