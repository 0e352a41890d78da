/*
 * Copies the user's stored engine settings into the local provider's engine settings, reading each
 * key through read_setting_locked on the shared database slot.
 */
#include "state/engine_settings_apply.hpp"

#include <string>
#include <string_view>

#include "db/repo/settings_repository.hpp"
#include "models/engine/settings.hpp"

namespace orvek {

void apply_engine_settings(AppState& state) {
  models::apply_engine_settings(state.local_provider->engine().engine_settings, [&state](std::string_view key) {
    return db::read_setting_locked(state.database, key);
  });
}

}  // namespace orvek
