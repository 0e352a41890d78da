/*
 * Defines spawn_embedding_after_download, which takes the shared application state by handle.
 */
#include "app/embedding_after_download.hpp"

namespace orvek {

void spawn_embedding_after_download(std::shared_ptr<AppState> state) { static_cast<void>(state); }

}  // namespace orvek
