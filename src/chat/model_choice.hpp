// Which model answers a reply: the conversation's, else its assistant's, else the
// activeModel setting, else the machine's recommended model when it is installed. A key
// holding ":" names a model of another provider and is used as it stands.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/database_slot.hpp"
#include "db/repo/records.hpp"
#include "models/catalog/store.hpp"

namespace orvek::chat {

inline constexpr std::string_view kModelMissingCode = "model_missing";
inline constexpr std::string_view kModelMissingMessage = "the selected model is not installed";
inline constexpr std::string_view kModelUnselectedCode = "model_unselected";
inline constexpr std::string_view kModelUnselectedMessage = "choose an installed model";
inline constexpr std::string_view kNoModelCode = "no_model";
inline constexpr std::string_view kNoModelMessage = "no chat model installed";

// What the choice reads besides its arguments.
struct ChatModelSources {
  db::DatabaseSlot& database;          // the activeModel setting
  const models::CatalogSlot& catalog;  // only tried, never waited for
  const std::filesystem::path& models_dir;
  const std::optional<std::filesystem::path>& models_read_dir;
};

// The first of the conversation's model, the assistant's and the setting that is present
// and not empty decides: a key holding ":" as it is, an installed key, else model_missing.
// None named: the recommended key, else model_unselected when some chat model is installed,
// else no_model. Problems reading the catalogue, the device or the setting fail nothing.
Result<std::string> resolve_chat_model(const ChatModelSources& sources,
                                       const std::optional<std::string>& conversation_model_id,
                                       const std::optional<db::Assistant>& assistant);

}  // namespace orvek::chat
