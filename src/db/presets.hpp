// The five preset assistants seeded into a new database. The one table of them in the
// program: the seeding and the assistant commands both read it.
#pragma once

#include <array>
#include <string_view>

#include <sqlite3.h>

#include "core/error.hpp"

namespace orvek::db {

struct PresetAssistant {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  std::string_view avatar;
  std::string_view system_prompt;
  double temperature;
  bool use_knowledge;
  int sort_order;
};

// In seeding order; sort_order 0 to 4.
extern const std::array<PresetAssistant, 5> kPresetAssistants;

// The preset that is never deleted and answers for conversations without an assistant.
inline constexpr std::string_view kDefaultAssistantId = "orvek";

// Inserts each preset with INSERT OR IGNORE, one statement each, all with the same time;
// an existing id is left unchanged. The first failing insert ends the seeding.
Status seed_preset_assistants(sqlite3* connection);

}  // namespace orvek::db
