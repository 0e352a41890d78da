// The strict reader of the `assistant` argument of save_assistant. Keys match exactly;
// unknown keys are skipped; name, temperature, topP and maxTokens are required and the
// others default to empty texts, null, false, [] and 0. Texts take strings only, modelId a
// string or null, temperature and topP any number, maxTokens and the two times integers
// written without a fraction or an exponent within the signed 64-bit range. A refusal's
// reason names the key ("missing field `topP`"); a value that is no object is refused as
// not being a "struct Assistant".
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "db/repo/records.hpp"

namespace orvek::commands::chat {

std::expected<db::Assistant, std::string> read_assistant(const nlohmann::json& value);

}  // namespace orvek::commands::chat
