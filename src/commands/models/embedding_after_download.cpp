#include "commands/models/embedding_after_download.hpp"

namespace orvek::commands {

void spawn_embedding_after_download(std::shared_ptr<AppState> state) { static_cast<void>(state); }

}  // namespace orvek::commands
