// The memory admission against the live machine: requests built from the admission table
// and the model files, snapshots with the memory of the engines a launch would replace,
// the chat engine's preparation and the command `get_memory_assessments`.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "models/admission/rules.hpp"
#include "models/engine/local_engine.hpp"
#include "models/engine/options.hpp"

namespace orvek::models {

// The request for one model key. The admission table's read lock is held while the
// model file's size is read.
AdmissionRequest admission_request_for(LocalEngine& engine, std::string_view model_key, bool embedding_role);

// The admission of a key against a fresh snapshot; for the chat role, the memory of a
// chat engine serving another key counts as reclaimable, and at level 0 the embedding
// engine's too. Never fails.
Preflight chat_engine_preflight(LocalEngine& engine, std::string_view model_key, bool embedding_role);

// The chat admission's verdict, or its refusal as a coded error (reason, message) unless
// the running chat engine already serves exactly this request. Starts no engine.
Result<Preflight> prepare_chat_engine(LocalEngine& engine, std::string_view model_key);

// The chat launch options of a key with the admitted context.
LaunchOptions admitted_launch_options(LocalEngine& engine, std::string_view model_key, bool embedding_role,
                                      const Preflight& preflight);

// `get_memory_assessments`: [{modelId, quant, preflight}] for every file of the table.
nlohmann::ordered_json get_memory_assessments(LocalEngine& engine);

}  // namespace orvek::models
