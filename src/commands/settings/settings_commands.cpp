/*
 * Answers and stores the user's settings. get_settings starts from the defaults of the answered
 * keys and overlays every stored row read under the database lock. It then normalises catalogUrl
 * and adds the recommended model key when there is one. set_setting stores the pair and re-applies
 * the engine settings for the two keys that affect the engine.
 */
#include "commands/settings/settings_commands.hpp"

#include <array>
#include <map>
#include <optional>
#include <string_view>

#include "db/repo/settings_repository.hpp"
#include "db/statement.hpp"
#include "models/catalog/recommended_key.hpp"
#include "state/engine_settings_apply.hpp"

namespace orvek::commands {
namespace {

// The settings every answer carries, with their defaults when nothing is stored.
constexpr std::array<std::string_view, 9> kAnsweredKeys = {
    "language", "theme", "activeModel", "embeddingModel", "contextSize", "threads", "catalogUrl", "onboarded", "ragTopK",
};

// std::less<> lets the map be searched with a string_view without building a string.
Result<std::map<std::string, std::string, std::less<>>> stored_settings(db::DatabaseSlot& slot) {
  auto lock = db::lock_database(slot);
  if (!lock) return std::unexpected(lock.error());
  auto rows = db::Statement::prepare(lock->connection(), "SELECT key, value FROM settings");
  if (!rows) return std::unexpected(rows.error());
  std::map<std::string, std::string, std::less<>> stored;
  while (true) {
    auto row = rows->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // insert_or_assign means that, if a key occurred twice, the last row read would win.
    stored.insert_or_assign(rows->column_text(0), rows->column_text(1));
  }
  return stored;
}

}  // namespace

Result<nlohmann::ordered_json> get_settings(AppState& state) {
  std::map<std::string, std::string, std::less<>> settings;
  // Defaults go in first. Stored keys outside kAnsweredKeys are added by the overlay below, so
  // they appear in the answer too.
  for (std::string_view key : kAnsweredKeys) settings.emplace(key, db::setting_default(key));
  auto stored = stored_settings(state.database);
  if (!stored) return std::unexpected(stored.error());
  for (auto& [key, value] : *stored) settings.insert_or_assign(key, std::move(value));

  std::string& catalog_url = settings.find(db::kCatalogUrlKey)->second;
  // The value is replaced by what save_catalog_url returns for it.
  catalog_url = db::save_catalog_url(state.database, catalog_url);

  if (auto model = models::recommended_chat_model_key(state.catalog, state.paths.models_dir,
                                                      state.paths.models_read_dir)) {
    // Added only when the recommendation yields a key; otherwise the answer has no such entry.
    settings.insert_or_assign(std::string(kSelectableDefaultModelKey), std::move(*model));
  }
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  // std::map iterates in key order, and ordered_json keeps insertion order, so the answer's keys
  // come out sorted.
  for (auto& [key, value] : settings) answer[key] = std::move(value);
  return answer;
}

Status set_setting(AppState& state, const std::string& key, const std::string& value) {
  // The engine settings are applied only after the store has succeeded.
  if (auto stored = db::store_setting(state.database, key, value); !stored) return stored;
  if (key == "threads" || key == "contextSize") apply_engine_settings(state);
  return {};
}

}  // namespace orvek::commands
