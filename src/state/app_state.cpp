/*
 * Stores the shared AppState in the shell's state store and fetches it back by its type.
 */
#include "state/app_state.hpp"

#include <utility>

namespace orvek {

void manage_app_state(shell::StateStore& store, std::shared_ptr<AppState> state) {
  store.manage(std::move(state));
}

std::shared_ptr<AppState> app_state(const shell::StateStore& store) { return store.state<AppState>(); }

}  // namespace orvek
