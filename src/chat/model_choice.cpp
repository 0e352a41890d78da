/*
 * Picks the model key a reply uses. resolve_chat_model walks three optional keys in priority order
 * and stops at the first one that is present and not empty. Failing that, it takes the recommended
 * key. If there is none, a scan of installed chat models decides which of two errors to return.
 * The scan reads the catalogue without waiting for it.
 */
#include "chat/model_choice.hpp"

#include <algorithm>
#include <vector>

#include "db/repo/settings_repository.hpp"
#include "models/catalog/catalog.hpp"
#include "models/catalog/installed_models.hpp"
#include "models/catalog/model_keys.hpp"
#include "models/catalog/recommended_key.hpp"

namespace orvek::chat {

namespace {

constexpr std::string_view kActiveModelKey = "activeModel";

// Against the current catalogue, or the built-in one while a writer holds it.
bool chat_model_installed(const ChatModelSources& sources) {
  std::vector<models::CatalogModel> catalog_models;
  // When try_read yields nothing, the built-in catalogue is used instead, so this check never
  // blocks on a writer.
  if (auto current = sources.catalog.try_read()) {
    catalog_models = models::clone_catalog_models((*current)->models);
  } else {
    catalog_models = models::load_builtin_catalog().models;
  }
  const auto installed = models::list_installed_gguf(sources.models_dir, sources.models_read_dir, catalog_models);
  return std::ranges::any_of(installed, [](const auto& model) { return model.kind == models::ModelKind::chat; });
}

}  // namespace

Result<std::string> resolve_chat_model(const ChatModelSources& sources,
                                       const std::optional<std::string>& conversation_model_id,
                                       const std::optional<db::Assistant>& assistant) {
  const std::optional<std::string> candidates[] = {
      conversation_model_id,
      assistant ? assistant->model_id : std::nullopt,
      db::read_setting_locked(sources.database, kActiveModelKey),
  };
  for (const auto& candidate : candidates) {
    // An absent or empty candidate is skipped. An empty conversation model therefore falls through
    // to the assistant's.
    if (!candidate || candidate->empty()) continue;
    if (candidate->find(':') != std::string::npos) return *candidate;
    if (models::model_file_exists(sources.models_dir, sources.models_read_dir, *candidate)) return *candidate;
    // A named key that holds no ":" and has no installed file ends the search, and lower-priority
    // candidates are not tried. For example, a conversation naming an uninstalled key fails with
    // model_missing even when the setting names an installed one.
    return std::unexpected(coded_error(kModelMissingCode, std::string(kModelMissingMessage)));
  }
  if (auto recommended =
          models::recommended_chat_model_key(sources.catalog, sources.models_dir, sources.models_read_dir)) {
    return *recommended;
  }
  if (chat_model_installed(sources)) {
    return std::unexpected(coded_error(kModelUnselectedCode, std::string(kModelUnselectedMessage)));
  }
  return std::unexpected(coded_error(kNoModelCode, std::string(kNoModelMessage)));
}

}  // namespace orvek::chat
